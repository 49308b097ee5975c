// Builds the benchmark page, serves it on 127.0.0.1 and times, in Debian's
// Chromium, the import of a 60-page PDF and the export of a 60-page notebook
// to PDF. Each is run three times; the median and all runs are printed.
// Usage: node bench/pages/run.mjs   (from the repository root; needs web/node_modules)
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { PDFDocument, StandardFonts } = require("pdf-lib");
const { startStaticServer } = await import(join(web, "e2e", "server.mjs"));
const { launchBrowser } = await import(join(web, "e2e", "browser.mjs"));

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

const out = await mkdtemp(join(tmpdir(), "vellora-bench-"));
await build({ root: here, logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true } });
const server = await startStaticServer(out);
const browser = await launchBrowser();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.title === "ready");
  const b64 = (await samplePdf(60)).toString("base64");
  const imports = [];
  for (let i = 0; i < 3; i++) imports.push(await page.evaluate((d) => window.bench.importPdf(d), b64));
  const ms = imports.map((r) => r.ms);
  console.log(`import of a 60-page A4 PDF (${imports[0].pages} pages rasterised at 1.5): median ${median(ms).toFixed(0)} ms; runs ${ms.map((m) => m.toFixed(0)).join(", ")} ms`);
  const exports = [];
  for (let i = 0; i < 3; i++) exports.push(await page.evaluate(() => window.bench.exportNotebook(60, 300)));
  const ems = exports.map((r) => r.ms);
  console.log(
    `export of a 60-page notebook (1280 x 820, 300 strokes a page) to PDF: median ${median(ems).toFixed(0)} ms; runs ${ems.map((m) => m.toFixed(0)).join(", ")} ms; ${(exports[0].bytes / 1e6).toFixed(1)} MB`,
  );
} finally {
  await browser.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
}
