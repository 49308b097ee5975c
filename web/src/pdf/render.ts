// PDF pages drawn into PNG pictures, one page and one canvas at a time, in
// the page itself (pdf.js with its worker file from dist).
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from "pdfjs-dist";
import { nextTask } from "../base/nextTask";
import { makeAppError } from "../errors/appError";
import { PAGE_SIZE_FACTOR, rasterScale } from "./scale";
import { PDF_WORKER_URL } from "./worker";

export interface PdfPageRaster {
  png: Uint8Array;
  width: number;
  height: number;
}

export interface PdfRaster {
  pages: PdfPageRaster[];
  totalPages: number;
}

/**
 * Told of each page as soon as its picture is ready (n from 1, of `count`
 * pages to draw), so its storing can overlap the drawing of the next. The
 * next page is drawn once a returned promise settles, so a slow store holds
 * the drawing back instead of piling up pictures; a throw or a rejection
 * stops the drawing with that error.
 */
export type OnPdfPage = (page: PdfPageRaster, n: number, count: number) => void | Promise<void>;

export type RenderPdf = (bytes: Uint8Array, pageCap: number, onPage?: OnPdfPage) => Promise<PdfRaster>;

function canvasPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

export const renderPdf: RenderPdf = async (bytes, pageCap, onPage) => {
  GlobalWorkerOptions.workerSrc = PDF_WORKER_URL;
  let doc: PDFDocumentProxy;
  try {
    doc = await getDocument({ data: bytes.slice() }).promise;
  } catch {
    throw makeAppError("E_CORRUPT", "Tệp PDF hỏng hoặc có mật khẩu.");
  }
  try {
    const pages: PdfPageRaster[] = [];
    const count = Math.min(doc.numPages, pageCap);
    for (let n = 1; n <= count; n++) {
      const page = await doc.getPage(n);
      const { width: w, height: h } = page.getViewport({ scale: 1 });
      const scale = rasterScale(w, h);
      const canvas = document.createElement("canvas");
      canvas.width = Math.round(w * scale);
      canvas.height = Math.round(h * scale);
      const context = canvas.getContext("2d");
      if (!context) throw makeAppError("E_UNSUPPORTED", `Không dựng được trang ${n} của PDF.`, { page: n });
      const drawing = page.render({ canvas, canvasContext: context, viewport: page.getViewport({ scale }) });
      // pdf.js pauses every 15 ms of drawing and, told nothing, goes straight
      // on in the same task: one page at a time held the window for a third
      // of a second. A turn between the steps lets input, painting and the
      // stores' replies in; the page is drawn the same.
      drawing.onContinue = (go: () => void) => void nextTask().then(go);
      await drawing.promise;
      const blob = await canvasPng(canvas);
      canvas.width = 0;
      canvas.height = 0;
      if (!blob) throw makeAppError("E_TOO_LARGE", `Trang ${n} của PDF quá lớn để chuyển thành ảnh.`, { page: n });
      const raster = {
        png: new Uint8Array(await blob.arrayBuffer()),
        width: Math.round(w * PAGE_SIZE_FACTOR),
        height: Math.round(h * PAGE_SIZE_FACTOR),
      };
      pages.push(raster);
      page.cleanup();
      await onPage?.(raster, n, count);
    }
    return { pages, totalPages: doc.numPages };
  } finally {
    await doc.destroy();
  }
};
