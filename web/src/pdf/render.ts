// PDF pages drawn into PNG pictures, one page and one canvas at a time, in
// the page itself (pdf.js with its worker file from dist).
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from "pdfjs-dist";
import { makeAppError } from "../errors/appError";
import { canvasPng } from "./pngEncoder";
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
 * pages to draw), in page order, so its storing can overlap the drawing of
 * the next. Page n + 2 is drawn once a promise returned for page n settles,
 * so a slow store holds the drawing back instead of piling up pictures; a
 * throw or a rejection stops the drawing with that error.
 */
export type OnPdfPage = (page: PdfPageRaster, n: number, count: number) => void | Promise<void>;

export type RenderPdf = (bytes: Uint8Array, pageCap: number, onPage?: OnPdfPage) => Promise<PdfRaster>;

export const renderPdf: RenderPdf = async (bytes, pageCap, onPage) => {
  GlobalWorkerOptions.workerSrc = PDF_WORKER_URL;
  let doc: PDFDocumentProxy;
  try {
    doc = await getDocument({ data: bytes.slice() }).promise;
  } catch {
    throw makeAppError("E_CORRUPT", "Tệp PDF hỏng hoặc có mật khẩu.");
  }
  const pages: PdfPageRaster[] = [];
  const count = Math.min(doc.numPages, pageCap);
  /** Page n's picture, once encoded, goes to the list and to onPage; its canvas is let go. */
  const handOver = async (encoding: Promise<Uint8Array | null>, canvas: HTMLCanvasElement, n: number, w: number, h: number) => {
    const png = await encoding;
    canvas.width = 0;
    canvas.height = 0;
    if (!png) throw makeAppError("E_TOO_LARGE", `Trang ${n} của PDF quá lớn để chuyển thành ảnh.`, { page: n });
    const raster = {
      png,
      width: Math.round(w * PAGE_SIZE_FACTOR),
      height: Math.round(h * PAGE_SIZE_FACTOR),
    };
    pages.push(raster);
    await onPage?.(raster, n, count);
  };
  // The hand-over of the page drawn last, which runs while the next is drawn.
  let previous: Promise<void> = Promise.resolve();
  try {
    for (let n = 1; n <= count; n++) {
      const page = await doc.getPage(n);
      const { width: w, height: h } = page.getViewport({ scale: 1 });
      const scale = rasterScale(w, h);
      const canvas = document.createElement("canvas");
      canvas.width = Math.round(w * scale);
      canvas.height = Math.round(h * scale);
      const context = canvas.getContext("2d");
      if (!context) throw makeAppError("E_UNSUPPORTED", `Không dựng được trang ${n} của PDF.`, { page: n });
      // pdf.js pauses every 15 ms of drawing and goes on in the next
      // animation frame, so input, painting and the stores' replies get their
      // turns between the steps; it is drawn just as the plain pdf.js page
      // draws it. A turn of the window of our own before each step would
      // spare nothing: pdf.js still waits for the frame after it.
      await page.render({ canvas, canvasContext: context, viewport: page.getViewport({ scale }) }).promise;
      page.cleanup();
      // The picture is encoded while the next page is drawn (see
      // pngEncoder.ts); the pictures still go out one after another in page
      // order, each the bytes of its own canvas.
      const png = canvasPng(canvas);
      png.catch(() => {});
      await previous;
      previous = handOver(png, canvas, n, w, h);
      // Its failure is met at the next page or at the end, not left unheeded meanwhile.
      previous.catch(() => {});
    }
    await previous;
    return { pages, totalPages: doc.numPages };
  } finally {
    await previous.catch(() => {});
    await doc.destroy();
  }
};
