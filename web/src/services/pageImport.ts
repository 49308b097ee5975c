// PDF files and presentations brought in as whole pages: a PDF's pages become
// pictures that the teacher writes over; a presentation's slides become
// pages with their text and pictures, or, for a package that carries a
// preview PDF, pages drawn from it.
import { buildPage } from "../document/build";
import { CORE_ARRAYS, LATER_ARRAYS } from "../document/parse";
import type { AssetRef, ImportPatch, LessonDocument, Page } from "../document/types";
import { makeAppError } from "../errors/appError";
import type { PdfRaster, RenderPdf } from "../pdf/render";
import type { AssetsPort, FilesPort, PresentationPort } from "../ports/types";
import { droppedPicturesText } from "./io";

export const PDF_PAGE_CAP = 60;
export const SLIDE_PICTURE_CAP = 6;
const SLIDE_WIDTH = 1280;
const SLIDE_HEIGHT = 820;

type IdFn = (prefix: string) => string;

interface ImportedSlide {
  index: number;
  title: string;
  paragraphs: string[];
  images: AssetRef[];
}

const ELEMENT_LISTS = [...CORE_ARRAYS, ...LATER_ARRAYS];

function isBlank(doc: LessonDocument): boolean {
  const page = doc.pages[doc.activePageIndex];
  if (doc.mode !== "paged" || !page || page.backgroundAsset || page.slideContent) return false;
  return ELEMENT_LISTS.every((name) => page[name].length === 0);
}

/** The pages go in place of a blank shown page, else after it; the first of them is shown. */
export function insertPages(doc: LessonDocument, pages: Page[]): LessonDocument {
  if (pages.length === 0) return doc;
  const blank = isBlank(doc);
  const at = blank ? doc.activePageIndex : doc.activePageIndex + 1;
  const next = [...doc.pages.slice(0, at), ...pages, ...doc.pages.slice(blank ? at + 1 : at)];
  return { ...doc, mode: "paged", pages: next, activePageIndex: at };
}

function newPage(makeId: IdFn, name: string): Page {
  return buildPage(name, "white", "pg", makeId);
}

/** How a long import reports its pages (page k of n drawn and stored). */
export interface ImportProgress {
  progress(done: number, total: number): void;
  finish(): void;
}

export type StartImportJob = (label: string) => ImportProgress;

const noJob: StartImportJob = () => ({ progress: () => {}, finish: () => {} });

export const PDF_IMPORT_JOB_LABEL = "Đang nhập PDF";

/**
 * Pictures stored at once. The core writes each one durably and most of a
 * store is the wait for the disk, so a few side by side take little longer
 * than one, and the core keeps workers free for other commands.
 */
export const PUTS_IN_FLIGHT = 3;

/**
 * Pictures drawn and waiting for a store before the drawing waits too. A
 * store's reply is only taken between two pages' drawing, and the disk is
 * slow at times, so without these the drawing stalls on the stores; with
 * them it waits only when the stores fall far behind, holding a few MB.
 */
export const PICTURES_AHEAD = 8;

/**
 * Stores pictures, up to PUTS_IN_FLIGHT at a time and in page order, each at
 * its page's place; progress counts the pages stored from the first on. The
 * first failure in page order is the one kept, whichever store ended first,
 * and no further store starts after one has failed.
 */
function pictureStore(lessonId: string, assets: Pick<AssetsPort, "put">, job: ImportProgress | undefined) {
  const stored: AssetRef[] = [];
  const waiting: { png: Uint8Array; k: number; count: number }[] = [];
  const running = new Set<Promise<void>>();
  const state: { failure: { k: number; error: unknown } | null; reported: number } = { failure: null, reported: 0 };
  const check = () => {
    if (state.failure) throw state.failure.error;
  };
  const placed = (k: number, count: number) => (ref: AssetRef) => {
    stored[k] = ref;
    let done = state.reported;
    while (stored[done]) done++;
    if (done > state.reported && !state.failure) job?.progress(done, count);
    state.reported = done;
  };
  const failed = (k: number) => (error: unknown) => {
    if (!state.failure || k < state.failure.k) state.failure = { k, error };
  };
  const start = () => {
    while (running.size < PUTS_IN_FLIGHT && waiting.length > 0 && !state.failure) {
      const { png, k, count } = waiting.shift()!;
      const task: Promise<void> = assets
        .put(lessonId, png, "png")
        .then(placed(k, count), failed(k))
        .finally(() => {
          running.delete(task);
          start();
        });
      running.add(task);
    }
  };
  return {
    stored,
    check,
    /** Hands page k's picture to the stores; settles once the drawing may go on. */
    async add(png: Uint8Array, k: number, count: number): Promise<void> {
      check();
      waiting.push({ png, k, count });
      start();
      while (running.size + waiting.length >= PUTS_IN_FLIGHT + PICTURES_AHEAD && !state.failure) await Promise.race(running);
      check();
    },
    /** Waits for every picture handed over to be stored, or, after a failure, for the stores begun to end. */
    async settle(): Promise<void> {
      while (running.size > 0) await Promise.all(running);
    },
  };
}

/**
 * Rasterises a PDF, stores its pages' pictures and builds the pages. Each
 * picture is stored while the next pages are drawn, a few stores at a time,
 * every one at its page's place; the first failure stops the import, and
 * no page is made unless every picture was stored.
 */
export async function rasterToPages(
  lessonId: string,
  bytes: Uint8Array,
  baseName: string,
  deps: { renderPdf: RenderPdf; assets: Pick<AssetsPort, "put">; makeId: IdFn; job?: ImportProgress },
): Promise<{ pages: Page[]; notice: string | null }> {
  const pictures = pictureStore(lessonId, deps.assets, deps.job);
  let told = 0;
  let raster: PdfRaster;
  try {
    raster = await deps.renderPdf(bytes, PDF_PAGE_CAP, (page, n, count) => {
      told = n;
      return pictures.add(page.png, n - 1, count);
    });
    if (raster.pages.length === 0) throw makeAppError("E_CORRUPT", "Tệp PDF không có trang nào đọc được.");
    // A renderer that does not tell of its pages as they come leaves them all to store now.
    for (let k = told; k < raster.pages.length; k++) await pictures.add(raster.pages[k].png, k, raster.pages.length);
  } finally {
    // However the drawing ended, a failed store is the import's error: the
    // earliest page's, even when a later one failed first and stopped the drawing.
    await pictures.settle();
    pictures.check();
  }
  const stored = pictures.stored;
  const pages: Page[] = raster.pages.map((r, k) => ({
    ...newPage(deps.makeId, `${baseName} — trang ${k + 1}`),
    width: r.width,
    height: r.height,
    backgroundAsset: { ...stored[k], pageNumber: k + 1 },
  }));
  const imported = raster.pages.length;
  const notice =
    raster.totalPages > imported
      ? `PDF có ${raster.totalPages} trang; đã nhập ${imported} trang đầu. Hãy tách tệp để nhập phần còn lại.`
      : null;
  return { pages, notice };
}

function slidePage(slide: ImportedSlide, k: number, makeId: IdFn): Page {
  const page = newPage(makeId, slide.title || `Slide ${k + 1}`);
  return {
    ...page,
    width: SLIDE_WIDTH,
    height: SLIDE_HEIGHT,
    slideContent: { title: slide.title, paragraphs: slide.paragraphs },
    images: slide.images.slice(0, SLIDE_PICTURE_CAP).map((asset, i) => ({
      id: makeId("im"),
      x: 760,
      y: 120 + 110 * i,
      width: 440,
      height: 100,
      asset,
    })),
  };
}

export interface PageImport {
  importPdf(lessonId: string): Promise<ImportPatch | null>;
  importPresentation(lessonId: string): Promise<ImportPatch | null>;
}

export function createPageImport(
  files: FilesPort,
  assets: AssetsPort,
  presentation: PresentationPort,
  renderPdf: RenderPdf,
  makeId: IdFn,
  startJob: StartImportJob = noJob,
): PageImport {
  const base = { renderPdf, assets, makeId };
  // The PDF's pages show as they are drawn and stored, page k of n.
  const withJob = async <T,>(run: (deps: typeof base & { job: ImportProgress }) => Promise<T>): Promise<T> => {
    const job = startJob(PDF_IMPORT_JOB_LABEL);
    try {
      return await run({ ...base, job });
    } finally {
      job.finish();
    }
  };
  const patch = (pages: Page[], notice: string | null): ImportPatch => ({
    apply: (doc) => insertPages(doc, pages),
    ...(notice ? { notice } : {}),
  });
  return {
    importPdf: async (lessonId) => {
      const picked = await files.pickOpen("pdf");
      if (!picked) return null;
      const bytes = await files.readPicked(picked.token);
      const { pages, notice } = await withJob((deps) => rasterToPages(lessonId, bytes, picked.name.replace(/\.pdf$/i, ""), deps));
      return patch(pages, notice);
    },
    importPresentation: async (lessonId) => {
      const picked = await files.pickOpen("presentation");
      if (!picked) return null;
      const result = await presentation.importPresentation(lessonId, picked.token);
      if (result.kind === "previewPdf") {
        const bytes = await assets.read(lessonId, result.asset);
        const { pages, notice } = await withJob((deps) => rasterToPages(lessonId, bytes, picked.name, deps));
        return patch(pages, notice);
      }
      const slides = result.slides as ImportedSlide[];
      if (slides.length === 0) throw makeAppError("E_CORRUPT", "Tệp trình chiếu không có slide nào.");
      const dropped = result.droppedPictures ?? 0;
      return patch(
        slides.map((slide, k) => slidePage(slide, k, makeId)),
        dropped > 0 ? droppedPicturesText(dropped) : null,
      );
    },
  };
}
