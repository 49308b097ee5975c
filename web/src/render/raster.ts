// Lesson content turned into PNG pictures off screen: whole pages (PNG and PDF
// export), study-sheet pages, and the strokes sent to handwriting
// recognition. Paper, strokes and shapes are drawn exactly as on the board
// (pagePaint.ts paints a whole page, here or in a painter worker).
import type { Locale } from "../base/uiSettings";
import type { BeautifiedItem, LessonDocument, Page, Stroke } from "../document/types";
import { strokesBox } from "../ink/geometry";
import { canvasPngLater, opaqueCanvasPng, toBlobSuitsOpaque } from "../pdf/pngEncoder";
import { formulaSvg, formulaSvgContent, formulaSvgOf, latexToPlain, shownLatex, type FormulaPicture } from "../text/formula";
import { drawStroke, outlinesOnce } from "./draw";
import { holdsDatasetModel, paintPage, UI_FONT } from "./pagePaint";
import { offThreadPainters, pagePaintInput, paintableOffThread, paintOffThread } from "./pagePainters";
import {
  formulaPlace,
  layoutStudySheets,
  RECOGNITION_PAD,
  recognitionLayout,
  recognitionStroke,
  SHEET_HEIGHT,
  SHEET_WIDTH,
  studyEntries,
  type Size,
} from "./rasterLayout";

export interface ExportInput {
  doc: LessonDocument;
  pages: Page[];
  /** PNG of what each 3-D frame shows, by frame id. */
  snapshots3D: ReadonlyMap<string, Uint8Array>;
  /** Bytes of every background and image of `pages`, by asset hash. */
  assets: ReadonlyMap<string, Uint8Array>;
  credits: string[];
  studySheet: boolean;
}

export interface RenderedPicture {
  png: Uint8Array;
  width: number;
  height: number;
}

/** A drawn page whose PNG is still being encoded; its canvas is free again. */
export interface PendingPicture {
  png: Promise<Uint8Array>;
  width: number;
  height: number;
}

export interface RasterOptions {
  locale?: Locale;
  /** How long a typeset formula may take to load before its plain text is written instead. */
  formulaTimeoutMs?: number;
  /** Where a run of pages is drawn, one after another; each picture has a canvas of its own without it. */
  surface?: PageSurface;
  /** The box the board draws each formula block in, where it can be laid out; a block's stored box where not. */
  formulaBoxes?: (items: readonly BeautifiedItem[]) => Promise<(Size | null)[]>;
}


const FORMULA_TIMEOUT_MS = 500;

export { holdsDatasetModel };

function makeCanvas(width: number, height: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  // Every picture is opaque (paper or white under everything), so it encodes as RGB without alpha.
  const ctx = canvas.getContext("2d", { alpha: false });
  if (!ctx) throw new Error("canvas-2d-unavailable");
  return { canvas, ctx };
}

/**
 * One canvas that draws every page of a run. Setting up the pixels of a fresh
 * page-sized canvas holds the window for 0.1 to 0.8 s in Chromium, once per
 * canvas; a kept one is wiped in well under a millisecond. `release` gives
 * its memory back when the run ends.
 */
export class PageSurface {
  private held: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } | null = null;

  /** The canvas at this size, in the state of a new one (opaque black, no transform, default styles). */
  take(width: number, height: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
    const w = Math.max(1, Math.round(width));
    const h = Math.max(1, Math.round(height));
    const held = this.held;
    if (held && held.canvas.width === w && held.canvas.height === h && typeof held.ctx.reset === "function") {
      held.ctx.reset();
      return held;
    }
    this.release();
    this.held = makeCanvas(w, h);
    return this.held;
  }

  release(): void {
    if (!this.held) return;
    this.held.canvas.width = 0;
    this.held.canvas.height = 0;
    this.held = null;
  }
}

async function encode(canvas: HTMLCanvasElement, keep = false): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!keep) {
    canvas.width = 0;
    canvas.height = 0;
  }
  if (!blob || blob.size === 0) throw new Error("png-encode-failed");
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * The PNG of an opaque picture as RGB, which a PDF takes as it is, encoded
 * off the page's thread where a worker can: where toBlob writes RGB, by the
 * browser's own encoder in a worker (toBlob's very bytes), else by the
 * project's encoder in a worker; else by toBlob. The canvas is free to be
 * drawn on again once this returns.
 */
async function encodeOpaque(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, keep = false): Promise<{ png: Promise<Uint8Array> }> {
  const pending = (await toBlobSuitsOpaque()) ? (await canvasPngLater(canvas))?.png : opaqueCanvasPng(ctx);
  if (!pending) return { png: Promise.resolve(await encode(canvas, keep)) };
  if (!keep) {
    canvas.width = 0;
    canvas.height = 0;
  }
  return {
    png: pending.then((png) => {
      if (!png) throw new Error("png-encode-failed");
      return png;
    }),
  };
}

function loadImage(src: string, timeoutMs: number): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve(null), timeoutMs);
    img.onload = () => {
      clearTimeout(timer);
      resolve(img);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve(null);
    };
    img.src = src;
  });
}

// Whether a drawn SVG formula leaves the canvas readable is asked once per page
// load; a browser that taints the canvas gets plain-text formulas from then on.
let svgReadable: Promise<boolean> | null = null;

function svgLeavesCanvasReadable(img: HTMLImageElement): Promise<boolean> {
  svgReadable ??= (async () => {
    try {
      const { ctx } = makeCanvas(4, 4);
      ctx.drawImage(img, 0, 0, 4, 4);
      ctx.getImageData(0, 0, 1, 1);
      return true;
    } catch {
      return false;
    }
  })();
  return svgReadable;
}

/**
 * The size each formula picture's content lays out at, all in one shadow
 * root (the page is laid out once for all of them): the page's style sheets
 * reach it no more than they reach the picture (KaTeX's own sheet would
 * enlarge it), and it takes the same faces, the machine's.
 */
function laidOutSizes(contents: readonly (string | null)[]): (Size | null)[] {
  if (typeof document === "undefined" || !document.body) return contents.map(() => null);
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.style.cssText = "all:initial;position:absolute;left:0;top:0;width:max-content;visibility:hidden;";
  const root = host.attachShadow({ mode: "open" });
  root.innerHTML = contents.map((content) => `<div>${content ?? ""}</div>`).join("");
  document.body.append(host);
  const rects = [...root.children].map((row) => row.firstElementChild?.getBoundingClientRect());
  host.remove();
  return rects.map((rect) => (rect && rect.width > 0 && rect.height > 0 ? { width: rect.width, height: rect.height } : null));
}

interface PlacedFormula {
  picture: FormulaPicture;
  place: Size & { x: number; y: number };
}

/**
 * Each formula of the page, its picture and where it goes: laid out at its
 * own size and drawn over the box the board draws the block in. Where its
 * content cannot be laid out, the picture sized from its length goes at the
 * block's corner.
 */
async function placedFormulas(page: Page, options: RasterOptions): Promise<Map<BeautifiedItem, PlacedFormula>> {
  const items = page.beautifiedItems.filter((item) => item.isFormula);
  const placed = new Map<BeautifiedItem, PlacedFormula>();
  if (items.length === 0) return placed;
  const contents = items.map((item) => formulaSvgContent(shownLatex(item), item.color, item.fontSize));
  const naturals = laidOutSizes(contents.map((content) => content.div));
  const boxes = (await options.formulaBoxes?.(items).catch(() => null)) ?? [];
  items.forEach((item, k) => {
    const natural = naturals[k];
    if (!natural) {
      const picture = formulaSvg(shownLatex(item), item.color, item.fontSize, Math.max(200, page.width - item.x - 16));
      placed.set(item, { picture, place: { x: item.x, y: item.y, width: picture.width, height: picture.height } });
      return;
    }
    const picture = formulaSvgOf(contents[k], natural.width, natural.height);
    placed.set(item, { picture, place: formulaPlace(item, boxes[k] ?? { width: item.width, height: item.height }, picture) });
  });
  return placed;
}

async function drawFormula(ctx: CanvasRenderingContext2D, item: BeautifiedItem, placed: PlacedFormula | undefined, timeoutMs: number): Promise<void> {
  const latex = shownLatex(item);
  try {
    if (placed?.picture.ok) {
      const img = await loadImage(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(placed.picture.svg)}`, timeoutMs);
      if (img && (await svgLeavesCanvasReadable(img))) {
        ctx.drawImage(img, placed.place.x, placed.place.y, placed.place.width, placed.place.height);
        return;
      }
    }
  } catch {
    // Any failure of the typeset picture falls back to the plain text below.
  }
  ctx.font = `italic ${item.fontSize}px "Times New Roman", serif`;
  ctx.fillStyle = item.color;
  ctx.fillText(placed?.picture.fallbackText ?? latexToPlain(latex), item.x, item.y + item.fontSize);
}

/** The page at `scale` pixels per unit, every layer in order; the reported size is the page's own. */
export async function rasterisePage(page: Page, input: ExportInput, scale = 2, options: RasterOptions = {}): Promise<RenderedPicture> {
  const { canvas } = await drawPage(page, input, scale, options);
  return { png: await encode(canvas, options.surface !== undefined), width: page.width, height: page.height };
}

/**
 * The page drawn as `rasterisePage` draws it, by a page painter where one
 * can (pagePainters.ts), else here; its PNG encoded while the next page is
 * drawn: the surface is free again once this settles.
 */
export async function drawPagePicture(page: Page, input: ExportInput, scale = 2, options: RasterOptions = {}): Promise<PendingPicture> {
  const elsewhere = paintableOffThread(page)
    ? paintOffThread(
        page,
        pagePaintInput(page, input.assets, input.snapshots3D, { credits: input.credits, locale: options.locale ?? "vi" }),
        scale,
        await toBlobSuitsOpaque(),
      )
    : null;
  if (elsewhere) {
    // A page no painter could paint after all is painted here, on a canvas of its own.
    const here = async () => (await drawHere(page, input, scale, { ...options, surface: undefined })).png;
    return { png: elsewhere.then((png) => png ?? here()), width: page.width, height: page.height };
  }
  return drawHere(page, input, scale, options);
}

/**
 * Pages that may be drawn ahead of the one going into the file: two for each
 * painter, so none waits for the file between two pages (a painted page
 * holds only its PNG); two where the page's thread draws them.
 */
export async function pagesAhead(): Promise<number> {
  return Math.max(2, 2 * offThreadPainters(await toBlobSuitsOpaque()));
}

async function drawHere(page: Page, input: ExportInput, scale: number, options: RasterOptions): Promise<PendingPicture> {
  const { canvas, ctx } = await drawPage(page, input, scale, options);
  const { png } = await encodeOpaque(canvas, ctx, options.surface !== undefined);
  return { png, width: page.width, height: page.height };
}

async function drawPage(
  page: Page,
  input: ExportInput,
  scale: number,
  options: RasterOptions,
): Promise<{ canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }> {
  const formulas = await placedFormulas(page, options);
  const { canvas, ctx } = options.surface?.take(page.width * scale, page.height * scale) ?? makeCanvas(page.width * scale, page.height * scale);
  await paintPage(ctx, page, { ...input, locale: options.locale ?? "vi" }, scale, {
    formula: (c, item) => drawFormula(c, item, formulas.get(item), options.formulaTimeoutMs ?? FORMULA_TIMEOUT_MS),
    inSlices: true,
  });
  return { canvas, ctx };
}

/** The printable list of the lesson's recognised and typed texts, as many sheets as it takes. */
export async function studySheetPages(input: ExportInput): Promise<RenderedPicture[]> {
  const entries = studyEntries(input.pages, latexToPlain);
  const probe = makeCanvas(1, 1).ctx;
  probe.font = `24px ${UI_FONT}`;
  const sheets = layoutStudySheets(entries, (t) => probe.measureText(t).width);
  const out: RenderedPicture[] = [];
  for (const lines of sheets) {
    const { canvas, ctx } = makeCanvas(SHEET_WIDTH, SHEET_HEIGHT);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, SHEET_WIDTH, SHEET_HEIGHT);
    ctx.fillStyle = "#0f172a";
    ctx.font = `bold 40px ${UI_FONT}`;
    ctx.fillText(`Phiếu ôn tập — ${input.doc.title}`, 80, 120, 1080);
    ctx.font = `24px ${UI_FONT}`;
    for (const line of lines) ctx.fillText(line.text, line.x, line.y);
    out.push({ png: await (await encodeOpaque(canvas, ctx)).png, width: SHEET_WIDTH, height: SHEET_HEIGHT });
  }
  return out;
}

/** Black strokes on white, enlarged when small, for handwriting recognition; null when there is nothing to draw. */
export async function strokesToPng(strokes: readonly Stroke[]): Promise<RenderedPicture | null> {
  if (strokes.length === 0 || typeof document === "undefined") return null;
  const box = strokesBox(strokes);
  const { scale, width, height } = recognitionLayout(box);
  const { canvas, ctx } = makeCanvas(width, height);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(scale, 0, 0, scale, (RECOGNITION_PAD - box.x) * scale, (RECOGNITION_PAD - box.y) * scale);
  for (const stroke of strokes) {
    const pen = recognitionStroke(stroke);
    drawStroke(ctx, pen, outlinesOnce);
  }
  return { png: await encode(canvas), width: canvas.width, height: canvas.height };
}
