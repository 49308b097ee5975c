// Times, in Debian's Chromium, the import of a 60-page PDF and the export of a
// 60-page notebook to PDF, with the main thread's long tasks (over 50 ms, from
// PerformanceObserver "longtask": how many and the longest) beside each time.
//  - In a page without the core (the same code with an in-memory asset store),
//    next to its floor: pdf.js alone drawing the same pages at the same scale
//    (and with each page kept as a PNG, as an import must).
//  - Through the real core (`vellora-cli serve`, the built front end of dist):
//    the import as the teacher runs it, each picture stored with asset_put,
//    and the export written with file_write_picked.
// Each is run three times, interleaved with its floor; medians and the ratio
// to the floor are printed.
// Usage: node bench/pages/run.mjs [--dist DIR]   (from the repository root;
// needs web/node_modules, and build/vellora-cli for the core rows; DIR is the
// built front end the core serves, dist by default)
import { spawn } from "node:child_process";
import { mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { PDFDocument, StandardFonts } = require("pdf-lib");
const { startStaticServer } = await import(join(web, "e2e", "server.mjs"));
const { launchBrowser } = await import(join(web, "e2e", "browser.mjs"));
const distArg = process.argv.indexOf("--dist");
const dist = distArg > 0 ? process.argv[distArg + 1] : join(root, "dist");
const cli = process.env.VELLORA_CLI ?? join(root, "build", "vellora-cli");

/** 60 A4 pages, each with a heading, lines of text and a few shapes. */
async function samplePdf(pages) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) {
    const page = pdf.addPage([595.28, 841.89]);
    page.drawText(`Chapter ${i + 1}`, { x: 60, y: 780, size: 24, font });
    for (let k = 0; k < 40; k++) page.drawText(`Line ${k + 1}: the quick brown fox jumps over the lazy dog.`, { x: 60, y: 740 - k * 16, size: 11, font });
    for (let k = 0; k < 5; k++) page.drawRectangle({ x: 60 + k * 95, y: 60, width: 80, height: 60, borderWidth: 2 });
  }
  return Buffer.from(await pdf.save());
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (label, runs, floor) => {
  const ms = median(runs.map((r) => r.ms));
  const ratio = floor ? ` = ${(ms / floor).toFixed(2)}x the floor` : "";
  const tasks = runs.map((r) => `${r.longTasks} (max ${r.longMax.toFixed(0)} ms)`).join(", ");
  console.log(`${label}: median ${ms.toFixed(0)} ms${ratio}; runs ${runs.map((r) => r.ms.toFixed(0)).join(", ")} ms; long tasks ${tasks}`);
  return ms;
};

/** `vellora-cli serve` on a data folder, answering the page's file dialogs with `picks` in order. */
async function startServe(data, picks) {
  const args = ["--data-dir", data, "serve", "--port", "0", "--dist", dist, "--release-host", "127.0.0.1:1", ...picks.flatMap((p) => ["--pick", p])];
  const child = spawn(cli, args, { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(l.trim()));
    child.once("exit", (code) => reject(new Error(`vellora-cli serve exited with ${code}`)));
  });
  return { url, stop: () => new Promise((ok) => (child.once("exit", ok), child.kill("SIGTERM"))) };
}

// What the page runs through the real core: its own services, as the ribbon calls them.
function installLongTasks() {
  window.__VELLORA_TEST_PROBE__ = true;
  window.__long = [];
  new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__long.push(e.duration))).observe({ type: "longtask", buffered: true });
}

async function coreImport(page) {
  return page.evaluate(async () => {
    const { services } = window.__VELLORA_PREVIEW__;
    await new Promise((ok) => setTimeout(ok, 50));
    window.__long.length = 0;
    const t0 = performance.now();
    const patch = await services.io.importPdf(services.engine.doc.id);
    const ms = performance.now() - t0;
    await new Promise((ok) => setTimeout(ok, 50));
    const pages = patch.apply(services.engine.doc).pages.length;
    return { ms, pages, longTasks: window.__long.length, longMax: Math.max(0, ...window.__long) };
  });
}

async function coreExport(page, pageCount, strokesPerPage) {
  return page.evaluate(
    async ({ pageCount, strokesPerPage }) => {
      const { services } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      let seed = 7;
      const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
      const stroke = (i) => {
        const points = [];
        let x = 60 + rnd() * 1100;
        let y = 60 + rnd() * 700;
        for (let k = 0; k < 24; k++) {
          x += (rnd() - 0.5) * 30;
          y += (rnd() - 0.5) * 30;
          points.push(Math.round(x * 10) / 10, Math.round(y * 10) / 10, 0.5);
        }
        const xs = points.filter((_, j) => j % 3 === 0);
        const ys = points.filter((_, j) => j % 3 === 1);
        return { id: `st_${i}`, tool: "pen", color: "#0f172a", width: 3, layer: "base", bbox: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)], points };
      };
      const papers = ["lined_wide", "grid_5mm", "cornell", "stem_axes"];
      const pages = Array.from({ length: pageCount }, (_, i) => ({
        ...base.pages[0],
        id: `pg_b${i}`,
        name: `Trang ${i + 1}`,
        paper: papers[i % papers.length],
        width: 1280,
        height: 820,
        backgroundAsset: null,
        strokes: Array.from({ length: strokesPerPage }, (_, k) => stroke(i * 1000 + k)),
        texts: [{ id: `tx_${i}`, x: 80, y: 60, width: 600, text: `Ghi chú trang ${i + 1}`, color: "#0f172a", fontSize: 22 }],
      }));
      const doc = { ...base, title: "Bài đo tốc độ", mode: "paged", pages, activePageIndex: 0 };
      await new Promise((ok) => setTimeout(ok, 50));
      window.__long.length = 0;
      const t0 = performance.now();
      const job = { cancelled: false, progress() {} };
      const summary = await services.io.exportPdf(doc, new Map(), false, job);
      const ms = performance.now() - t0;
      await new Promise((ok) => setTimeout(ok, 50));
      return { ms, pages: summary?.pages, longTasks: window.__long.length, longMax: Math.max(0, ...window.__long) };
    },
    { pageCount, strokesPerPage },
  );
}

const out = await mkdtemp(join(tmpdir(), "vellora-bench-"));
await build({ root: here, logLevel: "warn", configFile: false, build: { outDir: join(out, "page"), emptyOutDir: true } });
const server = await startStaticServer(join(out, "page"));
const browser = await launchBrowser();
await browser.context.addInitScript(installLongTasks);
try {
  const pdf = await samplePdf(60);
  const b64 = pdf.toString("base64");
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.title === "ready");
  const imports = [];
  const floors = [];
  const renderOnly = [];
  for (let i = 0; i < 3; i++) {
    floors.push(await page.evaluate((d) => window.bench.pdfjsFloor(d, true), b64));
    renderOnly.push(await page.evaluate((d) => window.bench.pdfjsFloor(d, false), b64));
    imports.push(await page.evaluate((d) => window.bench.importPdf(d), b64));
  }
  const floor = line("floor: pdf.js alone, 60 A4 pages at 1.5, each kept as a PNG", floors);
  line("       pdf.js alone, drawing only", renderOnly);
  line("import of the 60-page PDF, page without the core", imports, floor);
  const exports = [];
  for (let i = 0; i < 3; i++) exports.push(await page.evaluate(() => window.bench.exportNotebook(60, 300)));
  line(`export of a 60-page notebook (1280 x 820, 300 strokes a page), page without the core, ${(exports[0].bytes / 1e6).toFixed(1)} MB`, exports);

  if (existsSync(cli) && existsSync(join(dist, "index.html"))) {
    const dir = await mkdtemp(join(tmpdir(), "vellora-bench-core-"));
    await writeFile(join(dir, "Bench.pdf"), pdf);
    const picks = [];
    for (let i = 0; i < 3; i++) picks.push(join(dir, "Bench.pdf"), join(dir, `out${i}.pdf`));
    const core = await startServe(join(dir, "data"), picks);
    try {
      const app = await browser.context.newPage();
      await app.goto(core.url);
      await app.locator(".blank-card").click();
      await app.waitForFunction(() => window.__VELLORA_PREVIEW__?.services.engine.doc.id.startsWith("les_"));
      const coreImports = [];
      const coreExports = [];
      for (let i = 0; i < 3; i++) {
        coreImports.push(await coreImport(app));
        coreExports.push(await coreExport(app, 60, 300));
      }
      line("import of the 60-page PDF through vellora-cli serve", coreImports, floor);
      const written = (await stat(join(dir, "out0.pdf"))).size;
      line(`export of a 60-page notebook through vellora-cli serve, ${(written / 1e6).toFixed(1)} MB written`, coreExports);
    } finally {
      await core.stop();
      await rm(dir, { recursive: true, force: true });
    }
  } else {
    console.log(`(no ${cli} or ${dist}/index.html: the rows through the core are left out)`);
  }
} finally {
  await browser.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
}
