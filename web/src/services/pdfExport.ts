// The open notebook written out: every page (or the infinite board) as a PDF,
// optionally followed by a study sheet, or the shown page as a PNG picture.
// Pages are drawn by the page rasteriser and laid into the PDF as pictures,
// with an invisible text layer that keeps formulas searchable.
import { nextTask } from "../base/nextTask";
import { activePage } from "../document/edit";
import type { AssetRef, LessonDocument, Page, ThreeDItem } from "../document/types";
import type { AssetsPort, FilesPort } from "../ports/types";
import { holdsDatasetModel, PageSurface, type ExportInput, type PendingPicture, type RasterOptions, type RenderedPicture } from "../render/raster";
import { type PdfText } from "../pdf/pdfAssembly";
import { openPdfWriter, type PdfWriter } from "../pdf/pdfWriter";
import { foldAscii } from "../text/fold";
import { latexToAscii } from "../text/formula";

export const SIMREADY_CREDIT = "Mô hình 3D: NVIDIA SimReady Assets, giấy phép CC-BY-4.0";
const SIMREADY_CREDIT_ASCII = "3D models: NVIDIA SimReady Assets - licensed CC-BY-4.0";

export interface Rasteriser {
  rasterisePage(page: Page, input: ExportInput, scale?: number, options?: RasterOptions): Promise<RenderedPicture>;
  /** The same picture, its PNG still being encoded when this settles (the next page can be drawn meanwhile). */
  drawPagePicture?(page: Page, input: ExportInput, scale?: number, options?: RasterOptions): Promise<PendingPicture>;
  /** How many pages may be drawn ahead of the one going into the file: as many as are drawn at once, and some. */
  pagesAhead?(): Promise<number>;
  studySheetPages(input: ExportInput): Promise<RenderedPicture[]>;
  options(): RasterOptions;
}

export type Snapshots3D = ReadonlyMap<string, Uint8Array>;

/** The picture of a 3-D frame drawn off screen (its page need not be shown); null when it cannot be drawn. */
export type FrameDrawer = (frame: ThreeDItem, readAsset: (ref: AssetRef) => Promise<Uint8Array>) => Promise<Uint8Array | null>;

/** The title as a file name: characters no file system takes become blanks. */
export function cleanFileTitle(title: string): string {
  return title.replace(/[\\/:*?"<>|]/g, " ").trim() || "Vellora";
}

function exportedPages(doc: LessonDocument): Page[] {
  return doc.mode === "infinite" ? [doc.infiniteBoard] : doc.pages;
}

/**
 * The pictures of every 3-D frame of the pages: those on screen as they show
 * now, the others drawn off screen from their stored view, one per turn of
 * the window. A frame that cannot be drawn is left to the placeholder.
 */
async function framePictures(
  pages: Page[],
  shown: Snapshots3D,
  drawFrame: FrameDrawer | undefined,
  readAsset: (ref: AssetRef) => Promise<Uint8Array>,
  job?: ExportProgress,
): Promise<Snapshots3D> {
  const missing = pages.flatMap((p) => p.threeDItems).filter((f) => !shown.has(f.id));
  if (!drawFrame || missing.length === 0) return shown;
  const all = new Map(shown);
  for (const frame of missing) {
    await nextTask();
    if (job?.cancelled) throw new ExportCancelled();
    const png = await drawFrame(frame, readAsset).catch(() => null);
    if (png) all.set(frame.id, png);
  }
  return all;
}

/** Gathers what the pages draw; each picture is read once, however many pages use it. */
export async function buildExportInput(
  doc: LessonDocument,
  snapshots3D: Snapshots3D,
  studySheet: boolean,
  readAsset: (ref: AssetRef) => Promise<Uint8Array>,
  pages: Page[] = exportedPages(doc),
  drawFrame?: FrameDrawer,
  job?: ExportProgress,
): Promise<ExportInput> {
  const assets = new Map<string, Uint8Array>();
  for (const page of pages) {
    const refs = [...(page.backgroundAsset ? [page.backgroundAsset] : []), ...page.images.map((i) => i.asset)];
    for (const ref of refs) {
      if (!assets.has(ref.assetHash)) assets.set(ref.assetHash, await readAsset(ref));
    }
  }
  const frames = await framePictures(pages, snapshots3D, drawFrame, readAsset, job);
  return { doc, pages, snapshots3D: frames, assets, credits: pages.some(holdsDatasetModel) ? [SIMREADY_CREDIT] : [], studySheet };
}

/** How a long export reports its pages and learns that the teacher cancelled it. */
export interface ExportProgress {
  readonly cancelled: boolean;
  progress(done: number, total: number): void;
  /**
   * The file is about to be written: from here on a cancel can no longer be
   * honoured, so none is taken. False when the teacher cancelled before.
   */
  commit(): boolean;
}

/** The export stopped because the teacher cancelled it; nothing was written. */
export class ExportCancelled extends Error {
  constructor() {
    super("export-cancelled");
  }
}

// Pages drawn ahead of the one whose picture is awaited, where the
// rasteriser does not say: each holds its pixels or its PNG until it is laid
// into the PDF.
const PAGES_AHEAD = 2;

/**
 * The PDF of an export input: one page picture per page, then the study
 * sheets when asked. Each page is its own step, with a turn of the window
 * between steps, so a long notebook never holds the window.
 */
export async function exportLesson(input: ExportInput, raster: Rasteriser, job?: ExportProgress): Promise<Uint8Array> {
  const step = async (done: number) => {
    job?.progress(done, input.pages.length);
    await nextTask();
    if (job?.cancelled) throw new ExportCancelled();
  };
  const stopIfCancelled = () => {
    if (job?.cancelled) throw new ExportCancelled();
  };
  const writer = await openPdfWriter({
    title: foldAscii(input.doc.title),
    producer: "Vellora",
    subject: input.credits.length > 0 ? SIMREADY_CREDIT_ASCII : null,
  });
  try {
    const surface = new PageSurface();
    const options = { ...raster.options(), surface };
    try {
      await step(0);
      await addPages(writer, input, raster, options, step);
    } finally {
      surface.release();
    }
    if (input.studySheet) {
      const sheets = await raster.studySheetPages(input);
      stopIfCancelled();
      for (const sheet of sheets) await writer.addPage(sheet.width, sheet.height, sheet.png, []);
    }
    const bytes = await writer.save();
    stopIfCancelled();
    return bytes;
  } finally {
    writer.close();
  }
}

/** The texts over a page's picture: its formulas, invisible but searchable, and the credit where it is owed. */
function pageTexts(input: ExportInput, page: Page): PdfText[] {
  const texts: PdfText[] = [];
  for (const item of page.beautifiedItems) {
    if (!item.isFormula) continue;
    texts.push({
      text: latexToAscii(item.latex ?? item.text),
      x: item.x,
      y: page.height - item.y - item.fontSize,
      size: Math.max(6, 0.6 * item.fontSize),
      opacity: 0.01,
    });
  }
  if (input.credits.length > 0 && holdsDatasetModel(page)) {
    texts.push({ text: SIMREADY_CREDIT_ASCII, x: 16, y: 10, size: 8, color: [0.35, 0.4, 0.47] });
  }
  return texts;
}

async function addPages(
  writer: PdfWriter,
  input: ExportInput,
  raster: Rasteriser,
  options: RasterOptions,
  step: (done: number) => Promise<void>,
): Promise<void> {
  const draw = raster.drawPagePicture?.bind(raster) ?? (async (...args: Parameters<Rasteriser["rasterisePage"]>) => {
    const picture = await raster.rasterisePage(...args);
    return { ...picture, png: Promise.resolve(picture.png) };
  });
  // Pages go into the file in order, each as soon as its picture is
  // encoded and the page before it is in, so the file is the same however
  // the encoders' answers interleave with the drawing.
  let previous: Promise<void> = Promise.resolve();
  const ahead: Promise<void>[] = [];
  const most = (await raster.pagesAhead?.()) ?? PAGES_AHEAD;
  for (const [k, page] of input.pages.entries()) {
    const picture = await draw(page, input, 2, options);
    // Its failure is met below, once the pages before it are in.
    picture.png.catch(() => {});
    const laid = previous.then(() => picture.png).then((png) => writer.addPage(page.width, page.height, png, pageTexts(input, page)));
    previous = laid;
    // A cancel leaves the pages ahead unawaited; their failures are not news.
    laid.catch(() => {});
    ahead.push(laid);
    if (ahead.length > most) await ahead.shift();
    await step(k + 1);
  }
  await Promise.all(ahead);
}

export interface PdfExportSummary {
  pages: number;
  studySheet: boolean;
  name: string;
}

export interface PageExport {
  /** Null when the save dialog was cancelled or the teacher cancelled the export. */
  exportPdf(doc: LessonDocument, snapshots3D?: Snapshots3D, studySheet?: boolean, job?: ExportProgress): Promise<PdfExportSummary | null>;
  exportPagePng(doc: LessonDocument, snapshots3D?: Snapshots3D): Promise<{ pageName: string; name: string } | null>;
}

export function createPageExport(files: FilesPort, assets: AssetsPort, raster: Rasteriser, drawFrame?: FrameDrawer): PageExport {
  const reader = (doc: LessonDocument) => (ref: AssetRef) => assets.read(doc.id, ref);
  const snapshotsOf = (given: unknown): Snapshots3D => (given instanceof Map ? given : new Map());
  return {
    exportPdf: async (doc, snapshots3D, studySheet = false, job) => {
      // Where to save is asked first: the teacher does not wait for the pages before choosing.
      const picked = await files.pickSave("pdf", `${cleanFileTitle(doc.title)}.pdf`);
      if (!picked) return null;
      try {
        const input = await buildExportInput(doc, snapshotsOf(snapshots3D), studySheet, reader(doc), exportedPages(doc), drawFrame, job);
        const bytes = await exportLesson(input, raster, job);
        // The core writes the file in one step, whole or not at all; a cancel
        // up to here leaves nothing behind, after it there is none to take.
        if (job && !job.commit()) throw new ExportCancelled();
        await files.writePicked(picked.token, bytes);
        return { pages: input.pages.length, studySheet, name: picked.name };
      } catch (error) {
        if (error instanceof ExportCancelled) return null;
        throw error;
      }
    },
    exportPagePng: async (doc, snapshots3D) => {
      const page = activePage(doc);
      const input = await buildExportInput(doc, snapshotsOf(snapshots3D), false, reader(doc), [page], drawFrame);
      const picture = await raster.rasterisePage(page, input, 2, raster.options());
      const where = doc.mode === "infinite" ? "bang" : `trang-${doc.activePageIndex + 1}`;
      const picked = await files.pickSave("png", `${cleanFileTitle(doc.title)}-${where}.png`);
      if (!picked) return null;
      await files.writePicked(picked.token, picture.png);
      return { pageName: page.name, name: picked.name };
    },
  };
}
