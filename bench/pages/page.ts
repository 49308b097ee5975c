// Benchmark page: PDF import and PDF export with the real pdf.js rasteriser,
// page rasteriser and PDF writer, driven by run.mjs.
import { buildLesson, buildPage } from "../../web/src/document/build";
import type { AssetRef, Page } from "../../web/src/document/types";
import { getDocument, GlobalWorkerOptions } from "../../web/node_modules/pdfjs-dist";
import { renderPdf } from "../../web/src/pdf/render";
import { rasterScale } from "../../web/src/pdf/scale";
import { PDF_WORKER_URL } from "../../web/src/pdf/worker";
import { drawPagePicture, rasterisePage, studySheetPages } from "../../web/src/render/raster";
import { rasterToPages } from "../../web/src/services/pageImport";
import { buildExportInput, exportLesson, type Rasteriser } from "../../web/src/services/pdfExport";
import { randomStrokes } from "../../web/src/ink/seededStrokes";

const rasteriser: Rasteriser = { rasterisePage, drawPagePicture, studySheetPages, options: () => ({}) };

// Every main-thread task over 50 ms, as the browser reports them.
const longTasks: number[] = [];
new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration))).observe({ type: "longtask", buffered: true });

interface Timed {
  ms: number;
  longTasks: number;
  longMax: number;
}

async function timed<T>(run: () => Promise<T>): Promise<Timed & { value: T }> {
  await new Promise((ok) => setTimeout(ok, 50));
  longTasks.length = 0;
  const t0 = performance.now();
  const value = await run();
  const ms = performance.now() - t0;
  // Long tasks are reported after they end; give the last one its turn.
  await new Promise((ok) => setTimeout(ok, 50));
  return { ms, longTasks: longTasks.length, longMax: Math.max(0, ...longTasks), value };
}

let seq = 0;
const makeId = (p: string) => `${p}_${++seq}`;


/** The floor: pdf.js alone drawing the same pages at the same scale, each kept as a PNG (in `kept`, when given). */
async function pdfjsFloor(b64: string, encode: boolean, kept?: Blob[]): Promise<Timed & { pages: number }> {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  GlobalWorkerOptions.workerSrc = PDF_WORKER_URL;
  const r = await timed(async () => {
    const doc = await getDocument({ data: bytes.slice() }).promise;
    const count = Math.min(doc.numPages, 60);
    for (let n = 1; n <= count; n++) {
      const page = await doc.getPage(n);
      const { width: w, height: h } = page.getViewport({ scale: 1 });
      const scale = rasterScale(w, h);
      const canvas = document.createElement("canvas");
      canvas.width = Math.round(w * scale);
      canvas.height = Math.round(h * scale);
      await page.render({ canvas, canvasContext: canvas.getContext("2d")!, viewport: page.getViewport({ scale }) }).promise;
      if (encode) {
        const png = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, "image/png"));
        kept?.push(png!);
      }
      page.cleanup();
    }
    await doc.destroy();
    return count;
  });
  return { ms: r.ms, longTasks: r.longTasks, longMax: r.longMax, pages: r.value };
}

async function importPdf(b64: string, kept?: Map<string, Uint8Array>): Promise<Timed & { pages: number; hashes: string[] }> {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const stored = kept ?? new Map<string, Uint8Array>();
  const assets = {
    put: async (_lesson: string, png: Uint8Array, ext: string): Promise<AssetRef> => {
      const ref = { assetHash: `h${stored.size}`, ext, mime: "image/png", bytes: png.length };
      stored.set(ref.assetHash, png);
      return ref;
    },
  };
  const r = await timed(() => rasterToPages("les_bench", bytes, "Bench", { renderPdf, assets, makeId }));
  const hashes = r.value.pages.map((p) => p.backgroundAsset!.assetHash);
  return { ms: r.ms, longTasks: r.longTasks, longMax: r.longMax, pages: r.value.pages.length, hashes };
}

/** How many of the import's pictures are, byte for byte, the floor's picture of the same page. */
async function sameAsFloor(b64: string): Promise<{ same: number; pages: number }> {
  const floor: Blob[] = [];
  await pdfjsFloor(b64, true, floor);
  const stored = new Map<string, Uint8Array>();
  const { hashes } = await importPdf(b64, stored);
  let same = 0;
  for (const [k, hash] of hashes.entries()) {
    const a = new Uint8Array(await floor[k].arrayBuffer());
    const b = stored.get(hash)!;
    if (a.length === b.length && a.every((x, i) => x === b[i])) same++;
  }
  return { same, pages: hashes.length };
}

// Made once: each export row writes the very same pages, and making them is no part of an export.
const notebooks = new Map<string, Page[]>();

/** The notebook both export rows write: pages of short pen strokes on four papers, a note on each. */
function notebookPages(pageCount: number, strokesPerPage: number): Page[] {
  const key = `${pageCount} ${strokesPerPage}`;
  const made = notebooks.get(key);
  if (made) return made;
  const papers = ["lined_wide", "grid_5mm", "cornell", "stem_axes"];
  const pages = Array.from({ length: pageCount }, (_, i) => ({
    ...buildPage(`Trang ${i + 1}`, papers[i % papers.length], "pg", makeId),
    strokes: randomStrokes(strokesPerPage, i + 7, 24),
    texts: [{ id: makeId("tx"), x: 80, y: 60, width: 600, text: `Ghi chú trang ${i + 1}`, color: "#0f172a", fontSize: 22 }],
  }));
  notebooks.set(key, pages);
  return pages;
}

// The main thread's longest stall, as a 5 ms timer's longest gap (WebKit
// reports no long tasks; in a tab not in front timers are stretched, so
// there only the long tasks tell).
let lastBeat = 0;
let worstGap = 0;
setInterval(() => {
  const now = performance.now();
  if (lastBeat) worstGap = Math.max(worstGap, now - lastBeat);
  lastBeat = now;
}, 5);

async function exportNotebook(pageCount: number, strokesPerPage: number): Promise<Timed & { bytes: number; stall: number }> {
  const pages = notebookPages(pageCount, strokesPerPage);
  const doc = { ...buildLesson("les_bench", "Bài đo tốc độ", "white", 0, undefined, makeId), pages };
  const r = await timed(async () => {
    lastBeat = 0;
    worstGap = 0;
    const input = await buildExportInput(doc, new Map(), false, async () => new Uint8Array());
    const bytes = await exportLesson(input, rasteriser);
    return { bytes, stall: worstGap };
  });
  return { ms: r.ms, longTasks: r.longTasks, longMax: r.longMax, bytes: r.value.bytes.length, stall: r.value.stall };
}

Object.assign(window, { bench: { importPdf, exportNotebook, notebookPages, pdfjsFloor, sameAsFloor } });
document.title = "ready";

