// Lesson content turned into PNG pictures off screen: whole pages (PNG and PDF
// export), study-sheet pages, and the strokes sent to handwriting
// recognition. Paper, strokes and shapes are drawn exactly as on the board,
// with one outline cache shared by every picture.
import { nextTask } from "../base/nextTask";
import type { Locale } from "../base/uiSettings";
import type { BeautifiedItem, LessonDocument, Page, Stroke, TextBox, ThreeDItem } from "../document/types";
import { strokesBox } from "../ink/geometry";
import { draw_math_widgets } from "../math/canvas";
import { draw_geometry_canvas } from "../math/geometryCanvas";
import { isDarkPaper } from "../paper/catalogue";
import { canvasPngLater, opaqueCanvasPng, toBlobSuitsOpaque } from "../pdf/pngEncoder";
import { drawPaper, type Ctx2D } from "../paper/draw";
import { formulaSvg, latexToPlain } from "../text/formula";
import { TEXT_BOX_INSET, TEXT_BOX_LINE_HEIGHT, textBoxLines, textBoxTextWidth } from "../text/textBox";
import { drawShape, drawStroke, OutlineCache } from "./draw";
import {
  layoutStudySheets,
  RECOGNITION_PAD,
  recognitionLayout,
  recognitionStroke,
  SHEET_HEIGHT,
  SHEET_WIDTH,
  slideLines,
  studyEntries,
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
}

const UI_FONT = '-apple-system, "Segoe UI", sans-serif';
const ITEM_FONTS: Readonly<Record<string, string>> = {
  patrick: '"Patrick Hand", cursive, sans-serif',
  pangolin: '"Pangolin", cursive, sans-serif',
};
const FORMULA_TIMEOUT_MS = 500;

const outlines = new OutlineCache();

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

async function decode(bytes: Uint8Array | undefined): Promise<ImageBitmap | null> {
  if (!bytes || bytes.length === 0) return null;
  try {
    return await createImageBitmap(new Blob([bytes as BlobPart]));
  } catch {
    return null;
  }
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

async function drawFormula(
  ctx: CanvasRenderingContext2D,
  item: BeautifiedItem,
  pageWidth: number,
  timeoutMs: number,
): Promise<void> {
  const latex = item.latex ?? item.text;
  let fallback: string | null = null;
  try {
    const picture = formulaSvg(latex, item.color, item.fontSize, Math.max(200, pageWidth - item.x - 16));
    fallback = picture.fallbackText;
    if (picture.ok) {
      const img = await loadImage(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(picture.svg)}`, timeoutMs);
      if (img && (await svgLeavesCanvasReadable(img))) {
        ctx.drawImage(img, item.x, item.y, picture.width, picture.height);
        return;
      }
    }
  } catch {
    // Any failure of the typeset picture falls back to the plain text below.
  }
  ctx.font = `italic ${item.fontSize}px "Times New Roman", serif`;
  ctx.fillStyle = item.color;
  ctx.fillText(fallback ?? latexToPlain(latex), item.x, item.y + item.fontSize);
}

function drawThreeD(ctx: CanvasRenderingContext2D, item: ThreeDItem, snapshot: ImageBitmap | null): void {
  if (snapshot) {
    ctx.drawImage(snapshot, item.x, item.y, item.width, item.height);
  } else {
    ctx.fillStyle = "#0f172a";
    ctx.fillRect(item.x, item.y, item.width, item.height);
    ctx.fillStyle = "#e2e8f0";
    ctx.font = "15px sans-serif";
    ctx.fillText(`3D: ${item.title}`, item.x + 14, item.y + 30);
  }
  ctx.strokeStyle = "#64748b";
  ctx.lineWidth = 1;
  ctx.setLineDash([]);
  ctx.strokeRect(item.x, item.y, item.width, item.height);
}

/** A page that shows a model of the 3-D dataset, whose licence asks for the credit line on it. */
export function holdsDatasetModel(page: Page): boolean {
  return page.threeDItems.some((t) => t.sciencePreset === "nvidia-simready");
}

// A page of many strokes is drawn in slices with a turn of the window between
// them, so exporting a long notebook never holds the window for long.
const INK_SLICE_MS = 40;

async function drawInkLayer(ctx: Ctx2D, page: Page, overlay: boolean): Promise<void> {
  let sliceStart = performance.now();
  const breathe = async () => {
    if (performance.now() - sliceStart < INK_SLICE_MS) return;
    await nextTask();
    sliceStart = performance.now();
  };
  for (const shape of page.shapes) {
    if ((shape.layer === "overlay") !== overlay) continue;
    drawShape(ctx, shape);
    await breathe();
  }
  for (const stroke of page.strokes) {
    if ((stroke.layer === "overlay") !== overlay) continue;
    drawStroke(ctx, stroke, outlines.get(stroke));
    await breathe();
  }
}

/** The page at `scale` pixels per unit, every layer in order; the reported size is the page's own. */
export async function rasterisePage(page: Page, input: ExportInput, scale = 2, options: RasterOptions = {}): Promise<RenderedPicture> {
  const { canvas } = await drawPage(page, input, scale, options);
  return { png: await encode(canvas, options.surface !== undefined), width: page.width, height: page.height };
}

/**
 * The page drawn as `rasterisePage` draws it, its PNG encoded while the next
 * page is drawn: the surface is free again once this settles.
 */
export async function drawPagePicture(page: Page, input: ExportInput, scale = 2, options: RasterOptions = {}): Promise<PendingPicture> {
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
  const { canvas, ctx } = options.surface?.take(page.width * scale, page.height * scale) ?? makeCanvas(page.width * scale, page.height * scale);
  ctx.scale(scale, scale);
  drawPaper(ctx, page.paper, page.width, page.height, options.locale ?? "vi");

  const background = await decode(page.backgroundAsset ? input.assets.get(page.backgroundAsset.assetHash) : undefined);
  if (background) ctx.drawImage(background, 0, 0, page.width, page.height);

  if (page.slideContent) {
    ctx.fillStyle = isDarkPaper(page.paper) ? "#f8fafc" : "#0f172a";
    ctx.font = `bold 28px ${UI_FONT}`;
    ctx.fillText(page.slideContent.title, 48, 72, page.width - 96);
    ctx.font = `18px ${UI_FONT}`;
    for (const line of slideLines(page.slideContent.paragraphs, (t) => ctx.measureText(t).width)) {
      ctx.fillText(line.text, 56, line.y);
    }
  }

  for (const image of page.images) {
    const bitmap = await decode(input.assets.get(image.asset.assetHash));
    if (bitmap) ctx.drawImage(bitmap, image.x, image.y, image.width, image.height);
  }

  await drawInkLayer(ctx, page, false);

  for (const item of page.threeDItems) drawThreeD(ctx, item, await decode(input.snapshots3D.get(item.id)));

  for (const box of page.texts) drawTextBox(ctx, box);

  for (const item of page.beautifiedItems) {
    if (item.isFormula) {
      await drawFormula(ctx, item, page.width, options.formulaTimeoutMs ?? FORMULA_TIMEOUT_MS);
    } else {
      ctx.fillStyle = item.color;
      ctx.font = `${item.fontSize}px ${ITEM_FONTS[item.fontStyle] ?? UI_FONT}`;
      ctx.fillText(item.text, item.x, item.y + item.fontSize);
    }
  }

  draw_geometry_canvas(ctx, page.geometry, page.width, page.height);
  draw_math_widgets(ctx, page);

  await drawInkLayer(ctx, page, true);

  if (input.credits.length > 0 && holdsDatasetModel(page)) {
    ctx.fillStyle = "#64748b";
    ctx.font = `11px ${UI_FONT}`;
    ctx.fillText(input.credits.join(" · "), 16, page.height - 22);
  }
  return { canvas, ctx };
}

/** A text box as the board shows it: wrapped at its width, line under line, each line where the board puts it. */
function drawTextBox(ctx: CanvasRenderingContext2D, box: TextBox): void {
  ctx.fillStyle = box.color;
  ctx.font = `${box.fontSize}px ${UI_FONT}`;
  const width = textBoxTextWidth(box.width);
  const lineHeight = box.fontSize * TEXT_BOX_LINE_HEIGHT;
  // The board centres the font's ascent and descent in each line; the canvas
  // reports the same font's metrics.
  const metrics = ctx.measureText("Ẩy");
  const ascent = metrics.fontBoundingBoxAscent ?? box.fontSize * 0.8;
  const descent = metrics.fontBoundingBoxDescent ?? box.fontSize * 0.2;
  const baseline = (lineHeight - ascent - descent) / 2 + ascent;
  textBoxLines(box.text, width, (t) => ctx.measureText(t).width).forEach((line, n) => {
    ctx.fillText(line, box.x + TEXT_BOX_INSET.x, box.y + TEXT_BOX_INSET.y + n * lineHeight + baseline, width);
  });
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
    drawStroke(ctx, pen, outlines.get(pen));
  }
  return { png: await encode(canvas), width: canvas.width, height: canvas.height };
}
