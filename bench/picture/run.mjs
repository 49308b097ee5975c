// A large stored picture brought to the page (a benchmark, not a test): a PNG
// of about MB megabytes (default 72) stored through the core, read by the
// page in each of three ways, then shown (decoded from a blob: URL as the
// board's picture element shows it):
//  - one reply: asset_read of the whole file;
//  - parts one by one: parts of 1 MB, each asked for once the one before has
//    come, until one comes short (the app's reader before the parts were
//    asked for a few at once);
//  - the app's reader: the board's own read (services.readAsset).
// For each: the time until the bytes are in the page, until the picture is
// shown, the page's longest stall (a 5 ms timer's longest gap) and the peak
// memory of the page's process over the read (PSS, and its rise over the
// figure before the read). In Chromium through `vellora-cli serve`, and with
// --window in the desktop window (the test host under Xvfb) too. Each read
// runs in a page of its own (in the window, a window of its own), so none
// meets another's garbage; the roads take turns in each round, so a change
// in the machine's load touches them alike; medians close each road.
//
// Then a picture of about a mebibyte placed on a notebook's page in Chromium
// through `vellora-cli serve`, three ways, each in a page of its own: picked
// in the open dialog (the ribbon's "Ảnh", answered by serve's --pick),
// dropped from the browser, and pasted. Timed in the page from the click or
// the event until the picture is in the notebook.
//
// Chromium is driven over a bare DevTools pipe (cdpPipe.mjs), as a teacher's
// browser would run the page. With --playwright it is driven by Playwright
// as the browser tests drive it: its network domain then reports every
// request and keeps a copy of each body on the browser's side, which a row
// of 69 parts pays for 69 times and a row of one reply once.
//
// Usage: node bench/picture/run.mjs [BUILD_DIR] [--mb N] [--rounds N] [--window] [--dist DIR] [--only reads|placed] [--playwright]
//   (from the repository root; needs web/node_modules, BUILD_DIR/vellora-cli,
//   and for --window BUILD_DIR/vellora-test-host and vellora-xclose)
import { execFileSync } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { randomFillSync } from "node:crypto";
import { crc32, deflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");
const { CHROMIUM_ARGS, CHROMIUM_PATH } = await import(join(web, "e2e", "browser.mjs"));
const { startServe, numberOption, loadNow, median } = await import(join(here, "..", "lib", "serve.mjs"));
const { pageRendererMemory, webProcessMemory } = await import(join(here, "..", "lib", "processMemory.mjs"));
const { runPageScript } = await import(join(here, "..", "lib", "windowHost.mjs"));
const { launchPipeBrowser } = await import(join(here, "..", "lib", "cdpPipe.mjs"));

const args = process.argv.slice(2);
const mb = numberOption(args, "--mb", 72);
const rounds = numberOption(args, "--rounds", 3);
const distAt = args.indexOf("--dist");
const dist = distAt >= 0 ? resolve(args.splice(distAt, 2)[1]) : join(root, "dist");
const inWindow = args.includes("--window");
const byPlaywright = args.includes("--playwright");
const onlyAt = args.indexOf("--only");
const only = onlyAt >= 0 ? args.splice(onlyAt, 2)[1] : null;
const buildDir = resolve(args.find((a) => !a.startsWith("--")) ?? join(root, "build"));
const cli = join(buildDir, "vellora-cli");

// The page's side, as one function run in the page: it reports a line per
// road and round, and "done".
function pictureBench({ ref, name, round }) {
  const say = (text) => console.log("vellora-bench: " + text);
  const PART = 1 << 20;
  const idle = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const run = async () => {
    while (!window.__VELLORA_PREVIEW__?.services) await idle(50);
    // The home screen's own start-up settles first.
    await idle(2000);
    const { services } = window.__VELLORA_PREVIEW__;
    const lessonId = services.engine.doc.id;
    const { url, key } = window.__VELLORA_IPC__;
    const read = async (range) => {
      const res = await fetch(url + "asset_read", {
        method: "POST",
        headers: { "content-type": "application/json", "x-vellora-key": key },
        body: JSON.stringify({ lessonId, hash: ref.assetHash, ext: ref.ext, ...range }),
      });
      if (!res.ok) throw new Error(`asset_read: ${res.status}`);
      return new Uint8Array(await res.arrayBuffer());
    };
    const roads = {
      "one reply": () => read({}),
      "parts one by one": async () => {
        const parts = [];
        let size = 0;
        for (;;) {
          const part = await read({ offset: size, length: PART });
          parts.push(part);
          size += part.length;
          if (part.length !== PART) break;
        }
        const whole = new Uint8Array(size);
        let at = 0;
        for (const part of parts) whole.set(part, (at += part.length) - part.length);
        return whole;
      },
      "the app's reader": () => services.readAsset(ref),
    };
    const road = roads[name];
    const from = Date.now();
    let stall = 0;
    let last = performance.now();
    const meter = setInterval(() => {
      const now = performance.now();
      stall = Math.max(stall, now - last);
      last = now;
    }, 5);
    const t0 = performance.now();
    let bytes = await road();
    const t1 = performance.now();
    const shown = URL.createObjectURL(new Blob([bytes], { type: ref.mime }));
    const size = bytes.length;
    bytes = null;
    const img = new Image();
    img.src = shown;
    await img.decode();
    const t2 = performance.now();
    clearInterval(meter);
    if (size !== ref.bytes) throw new Error(`${name}: ${size} bytes of ${ref.bytes}`);
    say(`road ${JSON.stringify({ name, round, bytesMs: Math.round(t1 - t0), shownMs: Math.round(t2 - t0), stallMs: Math.round(stall), from, to: Date.now() })}`);
  };
  run().then(
    () => say("done"),
    (error) => {
      say("error " + String(error?.stack ?? error).replace(/\s+/g, " "));
      say("done");
    },
  );
}

// The page's side of one placement: a new notebook, then the picture
// (`b64`) placed by `name`; it reports a line and "done".
function placeBench({ b64, name, round }) {
  const say = (text) => console.log("vellora-bench: " + text);
  const idle = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const until = async (check) => {
    while (!check()) await idle(2);
  };
  const run = async () => {
    await until(() => window.__VELLORA_PREVIEW__?.services && document.querySelector(".blank-card"));
    const { services } = window.__VELLORA_PREVIEW__;
    document.querySelector(".blank-card").click();
    await until(() => services.engine.doc.id.startsWith("les_"));
    const named = (role, text) => [...document.querySelectorAll(role)].find((el) => el.textContent.trim() === text);
    if (name === "picked") {
      await until(() => named('[role="tab"]', "Chèn"));
      named('[role="tab"]', "Chèn").click();
      await until(() => named("button", "Ảnh"));
    }
    // The notebook's own start settles first.
    await idle(2000);
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const file = () => new File([bytes], "ảnh.png", { type: "image/png" });
    const placed = () => services.engine.doc.pages[0].images.length > 0;
    const t0 = performance.now();
    if (name === "picked") named("button", "Ảnh").click();
    else if (name === "dropped") {
      const viewport = document.querySelector('[data-testid="board-viewport"]');
      const r = viewport.getBoundingClientRect();
      const data = new DataTransfer();
      data.items.add(file());
      viewport.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 300, clientY: r.top + 200 }));
    } else {
      const data = new DataTransfer();
      data.items.add(file());
      document.body.dispatchEvent(new ClipboardEvent("paste", { bubbles: true, cancelable: true, clipboardData: data }));
    }
    await until(placed);
    const t1 = performance.now();
    say(`placed ${JSON.stringify({ name, round, placedMs: Math.round(t1 - t0) })}`);
  };
  run().then(
    () => say("done"),
    (error) => {
      say("error " + String(error?.stack ?? error).replace(/\s+/g, " "));
      say("done");
    },
  );
}

/** A real PNG of about `mb` megabytes that no compression shrinks: random pixels in stored deflate blocks. */
function largePng(mb) {
  const side = Math.round(Math.sqrt((mb * 1e6) / 3));
  const row = 1 + 3 * side;
  const raw = randomFillSync(Buffer.alloc(row * side));
  for (let y = 0; y < side; y++) raw[y * row] = 0;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return { side, png };
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

/** Stores the picture in a data folder as the board's current lesson (the home screen's placeholder). */
function storePicture(data, file) {
  const out = execFileSync(cli, ["--data-dir", data, "invoke", "asset_put", "--body-file", file, "--header", "x-lesson-id=placeholder", "--header", "x-ext=png"]);
  const ref = JSON.parse(out.toString());
  return { assetHash: ref.assetHash, ext: ref.ext, mime: ref.mime, bytes: ref.bytes };
}

/** Road lines with the peak memory over each, from readings taken along the run. */
function withMemory(lines, readings) {
  const roads = [];
  for (const line of lines) {
    if (line.startsWith("error")) console.log(`  page: ${line}`);
    if (!line.startsWith("road ")) continue;
    const road = JSON.parse(line.slice(5));
    const before = readings.filter((r) => r.at <= road.from).at(-1)?.pss ?? 0;
    const during = readings.filter((r) => r.at >= road.from && r.at <= road.to).map((r) => r.pss);
    const peak = Math.max(before, ...during);
    roads.push({ ...road, peakMb: peak / 1e6, riseMb: (peak - before) / 1e6 });
  }
  return roads;
}

function report(where, roads) {
  console.log(`${where}:`);
  for (const r of roads) {
    console.log(`  round ${r.round} ${r.name.padEnd(18)} bytes ${String(r.bytesMs).padStart(6)} ms  shown ${String(r.shownMs).padStart(6)} ms  stall ${String(r.stallMs).padStart(5)} ms  peak ${r.peakMb.toFixed(0).padStart(5)} MB (+${r.riseMb.toFixed(0)})`);
  }
  const oneReply = new Map(roads.filter((r) => r.name === "one reply").map((r) => [r.round, r]));
  for (const name of [...new Set(roads.map((r) => r.name))]) {
    const of = roads.filter((r) => r.name === name);
    const m = (key) => median(of.map((r) => r[key]));
    // Each read over the one reply of its own round, so a change in the load
    // between rounds touches both sides of a ratio alike.
    const paired = (key) => median(of.filter((r) => oneReply.has(r.round)).map((r) => r[key] / oneReply.get(r.round)[key]));
    const ratios = name === "one reply" ? "" : `  (paired: bytes ${paired("bytesMs").toFixed(2)}×, shown ${paired("shownMs").toFixed(2)}× one reply)`;
    console.log(`  median ${name.padEnd(18)} bytes ${String(m("bytesMs")).padStart(6)} ms  shown ${String(m("shownMs")).padStart(6)} ms  stall ${String(m("stallMs")).padStart(5)} ms  peak ${m("peakMb").toFixed(0).padStart(5)} MB (+${m("riseMb").toFixed(0)})${ratios}`);
  }
}

/** Reads `read` every 50 ms with the time of each reading, until stopped. */
function sampler(read) {
  const readings = [];
  let running = true;
  const loop = (async () => {
    while (running) {
      const at = Date.now();
      const pss = await read().catch(() => 0);
      if (pss > 0) readings.push({ at, pss });
      await new Promise((ok) => setTimeout(ok, 50));
    }
  })();
  return { readings, stop: async () => ((running = false), await loop) };
}

/** Playwright's Chromium whose pages expose their stores, on a profile in `profile`. */
async function playwrightChromium(profile) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [...CHROMIUM_ARGS],
    viewport: { width: 1280, height: 800 },
  });
  await context.addInitScript(() => {
    window.__VELLORA_TEST_PROBE__ = true;
  });
  /** Runs `script` in a fresh page at `url` until it says "done"; its "vellora-bench: " lines, that prefix cut. */
  const runInFreshPage = async (url, script) => {
    const lines = [];
    const page = await context.newPage();
    const done = new Promise((ok) =>
      page.on("console", (msg) => {
        const text = msg.text();
        if (!text.startsWith("vellora-bench: ")) return;
        lines.push(text.slice("vellora-bench: ".length));
        if (text.endsWith(": done")) ok();
      }),
    );
    await page.goto(url);
    await page.evaluate(script);
    await done;
    await page.close();
    return lines;
  };
  return { runInFreshPage, profile, close: () => context.close() };
}

/** The same over a bare DevTools pipe: the page's script alone, its lines gathered in the page. */
async function pipeChromium() {
  const browser = await launchPipeBrowser({ path: CHROMIUM_PATH, args: [...CHROMIUM_ARGS, "--window-size=1280,800"] });
  const runInFreshPage = async (url, script) => {
    const page = await browser.newPage(url, () => {
      window.__VELLORA_TEST_PROBE__ = true;
    });
    const gathered = `new Promise((done) => {
      const lines = [];
      const log = console.log;
      console.log = (...values) => {
        const text = String(values[0]);
        if (!text.startsWith("vellora-bench: ")) return log.apply(console, values);
        lines.push(text.slice("vellora-bench: ".length));
        if (text.endsWith(": done")) done(lines);
      };
      ${script}
    })`;
    const { result, exceptionDetails } = await page.send("Runtime.evaluate", { expression: gathered, awaitPromise: true, returnByValue: true });
    await page.close();
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  };
  return { runInFreshPage, profile: browser.profile, close: () => browser.close() };
}

const startChromium = (profile) => (byPlaywright ? playwrightChromium(profile) : pipeChromium());
const driver = byPlaywright ? "driven by Playwright" : "over a bare DevTools pipe";

const tmp = await mkdtemp(join(tmpdir(), "vellora-bench-picture-"));
try {
  const { side, png } = largePng(mb);
  const file = join(tmp, "picture.png");
  await writeFile(file, png);
  console.log(`picture: ${side}×${side} pixels, ${png.length} bytes; ${rounds} rounds; load ${loadNow()}`);
  const script = (ref, name, round) => `(${pictureBench.toString()})(${JSON.stringify({ ref, name, round })});`;
  const ROADS = ["one reply", "parts one by one", "the app's reader"];

  // Chromium through the served core.
  if (only !== "placed") {
    const data = join(tmp, "served");
    const ref = storePicture(data, file);
    const core = await startServe(cli, data, dist);
    const browser = await startChromium(join(tmp, "chromium-profile"));
    try {
      const lines = [];
      const memory = sampler(async () => (await pageRendererMemory(browser.profile)).pss);
      for (let round = 1; round <= rounds; round++) {
        for (const name of ROADS) lines.push(...(await browser.runInFreshPage(core.url, script(ref, name, round))));
      }
      await memory.stop();
      report(`Chromium ${driver} through vellora-cli serve (load ${loadNow()})`, withMemory(lines, memory.readings));
    } finally {
      await browser.close();
      await core.stop();
    }
  }

  if (only !== "reads") {
    const small = largePng(1.048576);
    const smallFile = join(tmp, "small.png");
    await writeFile(smallFile, small.png);
    const b64 = small.png.toString("base64");
    const PLACED = ["picked", "dropped", "pasted"];
    const core = await startServe(cli, join(tmp, "placed"), dist, Array.from({ length: rounds }, () => smallFile));
    const browser = await startChromium(join(tmp, "chromium-placed"));
    try {
      const placed = [];
      for (let round = 1; round <= rounds; round++) {
        for (const name of PLACED) {
          const lines = await browser.runInFreshPage(core.url, `(${placeBench.toString()})(${JSON.stringify({ b64, name, round })});`);
          for (const line of lines) {
            if (line.startsWith("placed ")) placed.push(JSON.parse(line.slice(7)));
            if (line.startsWith("error")) console.log(`  page: ${line}`);
          }
        }
      }
      console.log(`a ${small.side}×${small.side} picture of ${small.png.length} bytes placed, Chromium ${driver} through vellora-cli serve (load ${loadNow()}):`);
      for (const r of placed) console.log(`  round ${r.round} ${r.name.padEnd(8)} placed ${String(r.placedMs).padStart(6)} ms`);
      const pickedMs = median(placed.filter((r) => r.name === "picked").map((r) => r.placedMs));
      const picked = new Map(placed.filter((r) => r.name === "picked").map((r) => [r.round, r.placedMs]));
      for (const name of PLACED) {
        const of = placed.filter((r) => r.name === name);
        const ms = median(of.map((r) => r.placedMs));
        const paired = median(of.filter((r) => picked.has(r.round)).map((r) => r.placedMs / picked.get(r.round)));
        console.log(`  median ${name.padEnd(8)} placed ${String(ms).padStart(6)} ms  (${(ms / pickedMs).toFixed(2)}× picked; paired by round ${paired.toFixed(2)}×)`);
      }
    } finally {
      await browser.close();
      await core.stop();
    }
  }

  if (inWindow) {
    const dataHome = join(tmp, "window-data");
    const ref = storePicture(join(dataHome, "net.ormivale.vellora.desktop"), file);
    const lines = [];
    for (let round = 1; round <= rounds; round++) {
      for (const name of ROADS) {
        let memory;
        const run = await runPageScript(buildDir, `window.__VELLORA_TEST_PROBE__ = true;\n${script(ref, name, round)}`, {
          env: { XDG_DATA_HOME: dataHome },
          started: (pid) => (memory = sampler(async () => (await webProcessMemory(pid)).pss)),
        });
        await memory?.stop();
        if (!run.done) console.log(`  the window's page did not finish (${name}, round ${round})`);
        lines.push(...withMemory(run.lines, memory?.readings ?? []).map((r) => r));
      }
    }
    report(`desktop window (load ${loadNow()})`, lines);
  }
} finally {
  await rm(tmp, { recursive: true, force: true });
}
