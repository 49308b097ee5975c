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
const forms = await import(join(here, "replyForms.mjs"));

const argv = process.argv.slice(2);
const pageCount = numberOption(argv, "--pages", 200);
const mb = numberOption(argv, "--mb", 10);
const rounds = numberOption(argv, "--rounds", 3);
const clis = argv.length > 0 ? argv : [join(root, "build", "vellora-cli")];
const perPage = Math.max(1, Math.floor((mb << 20) / pageCount / 2400));
const ID = "les_bench_road";
const FORMS = { string: {}, value: { "x-lesson-form": "value" } };
// Only the smaller reply forms below, not the road of today's two.
const formsOnly = argv.includes("--forms-only");
if (formsOnly) argv.splice(argv.indexOf("--forms-only"), 1);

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

// Smaller reply forms, from the trivial server: the bytes fetched in a
// worker, decoded there, and handed to the page (`transfer`: the header
// cloned and the numbers moved as one buffer, the page filling the points
// arrays; `clone`: the whole document posted; `pages`: each page's text
// posted in turn and parsed on the page, a task each), until the page holds
// the same document as the value form gives. The page's own work is summed
// and its longest task kept.
const FORM_ROADS = [
  ["value", "clone"],
  ["f64", "transfer"],
  ["i32", "transfer"],
  ["i32", "clone"],
  ["varint", "transfer"],
  ["varint", "clone"],
  ["pages", "turns"],
];

function formInChromium(page, url, form, handOver) {
  const source = `${forms.eachPoints.toString()}
${forms.decodeFrameInWorker.toString()}
${forms.fillPoints.toString()}`;
  return page.evaluate(
    async ({ url, form, handOver, source }) => {
      const { fillPoints } = new Function(`${source}; return { fillPoints };`)();
      const worker = `${source}
onmessage = async (e) => {
  const { url, form, handOver } = e.data;
  const t0 = performance.now();
  const buffer = await (await fetch(url, { method: "POST", body: "{}" })).arrayBuffer();
  const fetchMs = performance.now() - t0;
  const t1 = performance.now();
  if (form === "value") {
    const reply = JSON.parse(new TextDecoder().decode(buffer));
    postMessage({ fetchMs, decodeMs: performance.now() - t1, reply });
  } else if (form === "pages") {
    const view = new DataView(buffer);
    const count = view.getUint32(0, true);
    const dec = new TextDecoder();
    let at = 4 + 4 * count;
    for (let i = 0; i < count; i++) {
      const n = view.getUint32(4 + 4 * i, true);
      postMessage({ fetchMs, text: dec.decode(new Uint8Array(buffer, at, n)), last: i === count - 1, decodeMs: performance.now() - t1 });
      at += n;
    }
  } else {
    const { reply, runs, values } = decodeFrameInWorker(buffer, form);
    if (handOver === "clone") postMessage({ fetchMs, decodeMs: performance.now() - t1, reply: fillPoints(reply, runs, values) });
    else postMessage({ fetchMs, decodeMs: performance.now() - t1, reply, runs, values }, [values.buffer]);
  }
};`;
      const w = new Worker(URL.createObjectURL(new Blob([worker], { type: "text/javascript" })));
      let pageMs = 0;
      let longest = 0;
      const t0 = performance.now();
      const out = await new Promise((ok) => {
        let shell = null;
        w.onmessage = (e) => {
          const t = performance.now();
          const m = e.data;
          let done = null;
          if (m.text !== undefined) {
            const v = JSON.parse(m.text);
            if (!shell) shell = v;
            else shell.document.pages.push(v);
            if (m.last) done = shell;
          } else if (m.runs) done = fillPoints(m.reply, m.runs, m.values);
          else done = m.reply;
          const ms = performance.now() - t;
          pageMs += ms;
          longest = Math.max(longest, ms);
          if (done) ok({ fetchMs: m.fetchMs, decodeMs: m.decodeMs, doc: done });
        };
        w.postMessage({ url, form, handOver });
      });
      const totalMs = performance.now() - t0;
      w.terminate();
      window.__lastForm = out.doc;
      return { totalMs, fetchMs: out.fetchMs, decodeMs: out.decodeMs, pageMs, longest };
    },
    { url: `${url}${form}`, form, handOver, source },
  );
}

// Whether the page holds the value form's document, every number the same (Object.is).
function sameValue(a, b) {
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return Object.is(a, b);
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k, i) => k === kb[i] && sameValue(a[k], b[k]));
}

async function measureForms(dir, valueBytes, invokeMs) {
  const bodies = { value: Buffer.from(valueBytes), f64: forms.encodeFrame(valueBytes, "f64"), i32: forms.encodeFrame(valueBytes, "i32"), varint: forms.encodeFrame(valueBytes, "varint"), pages: forms.encodePages(valueBytes) };
  const expected = JSON.parse(bodies.value.toString("utf8"));
  for (const ints of ["f64", "i32", "varint"]) {
    const b = bodies[ints];
    const { reply, runs, values } = forms.decodeFrameInWorker(b.buffer.slice(b.byteOffset, b.byteOffset + b.length), ints);
    if (!sameValue(forms.fillPoints(reply, runs, values), expected)) throw new Error(`the ${ints} form does not give the same document`);
  }
  console.log(`reply forms: ${Object.entries(bodies).map(([f, b]) => `${f} ${(b.length / 1e6).toFixed(2)} MB`).join(", ")}`);
  const server = await startReplyServer(dir, bodies);
  const page = await browser.context.newPage();
  await page.goto(server.url);
  const runs = [];
  try {
    for (let round = 1; round <= rounds; round++) {
      for (const [form, handOver] of FORM_ROADS) {
        const run = { form, handOver, ...(await formInChromium(page, server.url, form, handOver)) };
        if (round === 1 && !(await page.evaluate((doc) => JSON.stringify(window.__lastForm) === JSON.stringify(doc), expected))) {
          throw new Error(`${form}/${handOver}: the page got another document`);
        }
        runs.push(run);
        console.log(
          `round ${round} form ${form} (${handOver}): ${run.totalMs.toFixed(0)} ms on the page; bytes in the worker ${run.fetchMs.toFixed(0)} ms, ` +
            `decoded there ${run.decodeMs.toFixed(0)} ms; the page's own work ${run.pageMs.toFixed(0)} ms, longest task ${run.longest.toFixed(0)} ms`,
        );
      }
    }
  } finally {
    await page.close();
    await server.stop();
  }
  console.log(`medians of the reply forms (the whole vellora-cli lesson_open ${invokeMs.toFixed(0)} ms, load ${loadNow()}):`);
  for (const [form, handOver] of FORM_ROADS) {
    const mine = runs.filter((r) => r.form === form && r.handOver === handOver);
    const m = (key) => median(mine.map((r) => r[key]));
    console.log(
      `  ${form} (${handOver}): ${m("totalMs").toFixed(0)} ms = ${(m("totalMs") / invokeMs).toFixed(2)}x the invoke; bytes in the worker ${m("fetchMs").toFixed(0)} ms, ` +
        `decoded there ${m("decodeMs").toFixed(0)} ms, the page's own work ${m("pageMs").toFixed(0)} ms (longest task ${m("longest").toFixed(0)} ms)`,
    );
  }
}

// The whole vellora-cli lesson_open (starting the core, the command, the reply written to a file).
function invokeMs(cli, data, out) {
  const times = [];
  for (let i = 0; i < Math.max(3, rounds); i++) {
    const t0 = performance.now();
    execFileSync(cli, ["--data-dir", data, "invoke", "lesson_open", JSON.stringify({ id: ID }), "--out", out]);
    times.push(performance.now() - t0);
  }
  return median(times);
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
  if (formsOnly) {
    const first = roads[0];
    await first.core.stop();
    const invoke = invokeMs(clis[0], join(dir, "data0"), join(dir, "reply.json"));
    first.core = { stop: async () => {} };
    await measureForms(dir, bytes.value, invoke);
    await browser.close();
    await rm(dir, { recursive: true, force: true });
    process.exit(0);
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
