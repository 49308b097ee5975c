// The road of an opened lesson's reply, split (a benchmark, not a test):
// the same reply bytes of lesson_open (both forms: the document as a string,
// and as a value, `x-lesson-form: value`) fetched through `vellora-cli serve`
// and, as the floor in the same run, from a trivial node http server that
// holds them in memory (Content-Length, one write). Each is read by curl, by
// node's fetch, and by Chromium's fetch in the page and in a worker; then,
// in the page, the steps after the road alone: decoding the text, JSON.parse
// of it (and of the document string inside the string form), and a
// structured clone of the parsed document (what a worker's postMessage to
// the page costs at the least).
//
//   node bench/lesson_open/road.mjs [--mb N] [--pages N] [--rounds N] [CLI...]
// (needs web/node_modules and build/vellora-cli; each CLI given serves in
// turn, to compare an older core with the new one in the same run)
import { execFileSync, spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { join, dirname } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const { launchBrowser, CHROMIUM_ARGS, CHROMIUM_PATH } = await import(join(web, "e2e", "browser.mjs"));
const { largeLesson, saveThroughPage } = await import(join(web, "e2e", "largeLesson.mjs"));
const { loadNow, median, numberOption, startServe } = await import(join(root, "bench", "lib", "serve.mjs"));
const { startReplyServer } = await import(join(root, "bench", "lib", "replyServer.mjs"));

const argv = process.argv.slice(2);
const pageCount = numberOption(argv, "--pages", 200);
const mb = numberOption(argv, "--mb", 10);
const rounds = numberOption(argv, "--rounds", 3);
const clis = argv.length > 0 ? argv : [join(root, "build", "vellora-cli")];
const perPage = Math.max(1, Math.floor((mb << 20) / pageCount / 2400));
const ID = "les_bench_road";
const FORMS = { string: {}, value: { "x-lesson-form": "value" } };

async function startTrivial(dir, stringBytes, valueBytes) {
  const server = await startReplyServer(dir, { string: stringBytes, value: valueBytes });
  return { ...server, ipc: server.url, key: "" };
}

// Where a road's commands go and with which key.
const serveRoad = ({ url }) => {
  const { origin, searchParams } = new URL(url);
  return { url, ipc: `${origin}/ipc/lesson_open`, key: searchParams.get("token") };
};

const headersOf = (road, form) => ({ "x-vellora-key": road.key, "content-type": "application/json", ...FORMS[form] });
const BODY = JSON.stringify({ id: ID });

async function nodeFetch(road, form) {
  const t0 = performance.now();
  const res = await fetch(road.ipc, { method: "POST", headers: headersOf(road, form), body: BODY });
  const head = performance.now() - t0;
  const bytes = await res.arrayBuffer();
  return [performance.now() - t0, bytes, head];
}

function curl(road, form) {
  const args = ["-s", "-o", "/dev/null", "-w", "%{time_starttransfer} %{time_total}", "-X", "POST", "--data", BODY];
  for (const [k, v] of Object.entries(headersOf(road, form))) args.push("-H", `${k}: ${v}`);
  return execFileSync("curl", [...args, road.ipc], { encoding: "utf8" }).split(" ").map((s) => Number(s) * 1000);
}

// In the page: the reply fetched in the page and in a worker (bytes alone),
// then the steps after the road on the page's bytes.
function inChromium(page, road, form) {
  return page.evaluate(
    async ({ ipc, headers, body, form }) => {
      const t0 = performance.now();
      const res = await fetch(ipc, { method: "POST", headers, body });
      const pageHeadMs = performance.now() - t0;
      const buf = await res.arrayBuffer();
      const pageMs = performance.now() - t0;
      const src = `onmessage = async (e) => {
        const { ipc, headers, body } = e.data;
        const t0 = performance.now();
        const res = await fetch(ipc, { method: "POST", headers, body });
        await res.arrayBuffer();
        postMessage(performance.now() - t0);
      };`;
      const w = new Worker(URL.createObjectURL(new Blob([src], { type: "text/javascript" })));
      const workerMs = await new Promise((ok) => {
        w.onmessage = (e) => ok(e.data);
        w.postMessage({ ipc, headers, body });
      });
      w.terminate();
      let t = performance.now();
      const text = new TextDecoder().decode(buf);
      const decodeMs = performance.now() - t;
      t = performance.now();
      let doc = JSON.parse(text);
      if (form === "string") doc = JSON.parse(doc.json);
      const parseMs = performance.now() - t;
      t = performance.now();
      structuredClone(form === "string" ? doc : doc.document);
      const cloneMs = performance.now() - t;
      return { pageMs, pageBodyMs: pageMs - pageHeadMs, workerMs, decodeMs, parseMs, cloneMs };
    },
    { ipc: road.ipc, headers: headersOf(road, form), body: BODY, form },
  );
}

// Chromium as a teacher runs it, no DevTools client attached (Playwright's
// network tracking takes in every body too): a page of the trivial server
// times the same fetches itself and posts its figures back.
async function undrivenChromium(dir, server, form, times) {
  const profile = await mkdtemp(join(dir, "profile-"));
  const figures = server.nextFigures();
  const page = `${server.url}time?form=${form}&times=${times}`;
  const child = spawn(CHROMIUM_PATH, [...CHROMIUM_ARGS, `--user-data-dir=${profile}`, page], { stdio: "ignore" });
  try {
    return await figures;
  } finally {
    await new Promise((ok) => (child.once("exit", ok), child.kill("SIGTERM")));
  }
}

const dir = await mkdtemp(join(tmpdir(), "vellora-bench-road-"));
const browser = await launchBrowser();
const roads = [];
try {
  const doc = largeLesson(ID, mb << 20, undefined, perPage);
  console.log(`load before: ${loadNow()}`);
  let bytes = null;
  for (const cli of clis) {
    const data = join(dir, `data${roads.length}`);
    const core = await startServe(cli, data, join(root, "dist"));
    const page = await browser.context.newPage();
    await page.goto(core.url);
    await page.waitForSelector(".app-shell");
    const [status] = await saveThroughPage(page, doc);
    if (status !== 200) throw new Error(`lesson_save: ${status}`);
    await page.close();
    const road = { label: `serve ${cli}`, core, ...serveRoad(core), runs: [] };
    if (!bytes) bytes = { string: (await nodeFetch(road, "string"))[1], value: (await nodeFetch(road, "value"))[1] };
    roads.push(road);
  }
  const trivial = await startTrivial(dir, Buffer.from(bytes.string), Buffer.from(bytes.value));
  roads.unshift({ label: "trivial node server", core: trivial, ...trivial, runs: [] });
  console.log(`reply: ${(bytes.string.byteLength / 1e6).toFixed(1)} MB as a string, ${(bytes.value.byteLength / 1e6).toFixed(1)} MB as a value`);
  for (let round = 1; round <= rounds; round++) {
    for (const road of roads) {
      const page = await browser.context.newPage();
      await page.goto(road.url);
      for (const form of Object.keys(FORMS)) {
        const [curlHead, curlAll] = curl(road, form);
        const [node, , nodeHead] = await nodeFetch(road, form);
        const run = { form, curl: curlAll, curlBody: curlAll - curlHead, node, nodeBody: node - nodeHead, ...(await inChromium(page, road, form)) };
        road.runs.push(run);
        console.log(
          `round ${round} ${road.label} (${form}): curl ${run.curl.toFixed(0)} ms (body ${run.curlBody.toFixed(0)}), ` +
            `node fetch ${run.node.toFixed(0)} ms (body ${run.nodeBody.toFixed(0)}), ` +
            `Chromium page ${run.pageMs.toFixed(0)} ms (body ${run.pageBodyMs.toFixed(0)}), worker ${run.workerMs.toFixed(0)} ms; ` +
            `decode ${run.decodeMs.toFixed(0)} ms, JSON.parse ${run.parseMs.toFixed(0)} ms, structured clone ${run.cloneMs.toFixed(0)} ms`,
        );
      }
      await page.close();
    }
  }
  const undriven = {};
  for (const form of Object.keys(FORMS)) undriven[form] = await undrivenChromium(dir, trivial, form, Math.max(3, rounds * 2));
  console.log("medians:");
  for (const form of Object.keys(FORMS)) {
    console.log(`  Chromium with no DevTools client, the trivial server (${form}): page ${median(undriven[form]).toFixed(0)} ms`);
  }
  const med = (runs, key) => median(runs.map((r) => r[key])).toFixed(0);
  for (const road of roads) {
    for (const form of Object.keys(FORMS)) {
      const runs = road.runs.filter((r) => r.form === form);
      console.log(
        `  ${road.label} (${form}): curl ${med(runs, "curl")} ms (body ${med(runs, "curlBody")}), ` +
          `node fetch ${med(runs, "node")} ms (body ${med(runs, "nodeBody")}), ` +
          `Chromium page ${med(runs, "pageMs")} ms (body ${med(runs, "pageBodyMs")}), worker ${med(runs, "workerMs")} ms; ` +
          `decode ${med(runs, "decodeMs")} ms, JSON.parse ${med(runs, "parseMs")} ms, structured clone ${med(runs, "cloneMs")} ms`,
      );
    }
  }
  console.log(`load after: ${loadNow()}`);
} finally {
  await browser.close();
  for (const r of roads) await r.core.stop();
  await rm(dir, { recursive: true, force: true });
}
