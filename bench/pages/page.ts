// Benchmark page: PDF import and PDF export with the real pdf.js rasteriser,
// page rasteriser and PDF writer, driven by run.mjs.
import { buildLesson, buildPage } from "../../web/src/document/build";
import type { AssetRef, Page } from "../../web/src/document/types";
import { renderPdf } from "../../web/src/pdf/render";
import { rasterisePage, studySheetPages } from "../../web/src/render/raster";
import { rasterToPages } from "../../web/src/services/pageImport";
import { buildExportInput, exportLesson, type Rasteriser } from "../../web/src/services/pdfExport";
import { randomStrokes } from "../lib/strokes";

const rasteriser: Rasteriser = { rasterisePage, studySheetPages, options: () => ({}) };

let seq = 0;
const makeId = (p: string) => `${p}_${++seq}`;


async function importPdf(b64: string): Promise<{ ms: number; pages: number }> {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const stored = new Map<string, Uint8Array>();
  const assets = {
    put: async (_lesson: string, png: Uint8Array, ext: string): Promise<AssetRef> => {
      const ref = { assetHash: `h${stored.size}`, ext, mime: "image/png", bytes: png.length };
      stored.set(ref.assetHash, png);
      return ref;
    },
  };
  const t0 = performance.now();
  const { pages } = await rasterToPages("les_bench", bytes, "Bench", { renderPdf, assets, makeId });
  return { ms: performance.now() - t0, pages: pages.length };
}

async function exportNotebook(pageCount: number, strokesPerPage: number): Promise<{ ms: number; bytes: number }> {
  const papers = ["lined_wide", "grid_5mm", "cornell", "stem_axes"];
  const pages: Page[] = Array.from({ length: pageCount }, (_, i) => ({
    ...buildPage(`Trang ${i + 1}`, papers[i % papers.length], "pg", makeId),
    strokes: randomStrokes(strokesPerPage, i + 7, 24),
    texts: [{ id: makeId("tx"), x: 80, y: 60, width: 600, text: `Ghi chú trang ${i + 1}`, color: "#0f172a", fontSize: 22 }],
  }));
  const doc = { ...buildLesson("les_bench", "Bài đo tốc độ", "white", 0, undefined, makeId), pages };
  const t0 = performance.now();
  const input = await buildExportInput(doc, new Map(), false, async () => new Uint8Array());
  const pdf = await exportLesson(input, rasteriser);
  return { ms: performance.now() - t0, bytes: pdf.length };
}

Object.assign(window, { bench: { importPdf, exportNotebook } });
document.title = "ready";

