// A whole page painted onto a 2-D canvas, every layer in order, exactly as
// the board shows it. It needs no document: the page's thread paints with
// it, and so do the page painters (pagePainters.ts), each in a worker of its
// own on a canvas of its own; only a typeset formula, an SVG picture, needs
// the page, which lends its own way of drawing one.
import { nextTask } from "../base/nextTask";
import type { Locale } from "../base/uiSettings";
import type { BeautifiedItem, Page, TextBox, ThreeDItem } from "../document/types";
import { draw_math_widgets } from "../math/canvas";
import { draw_geometry_canvas } from "../math/geometryCanvas";
import { isDarkPaper } from "../paper/catalogue";
import { drawPaper, type Ctx2D } from "../paper/draw";
import { TEXT_BOX_INSET, TEXT_BOX_LINE_HEIGHT, textBoxLines, textBoxTextWidth } from "../text/textBox";
import { drawShape, drawStroke, OutlineCache } from "./draw";
import { slideLines } from "./rasterLayout";

export const UI_FONT = '-apple-system, "Segoe UI", sans-serif';
const ITEM_FONTS: Readonly<Record<string, string>> = {
  patrick: '"Patrick Hand", cursive, sans-serif',
  pangolin: '"Pangolin", cursive, sans-serif',
};

/** What a page's picture draws besides the page itself. */
export interface PagePaintInput {
  /** Bytes of the page's background and images, by asset hash. */
  assets: ReadonlyMap<string, Uint8Array>;
  /** PNG of what each 3-D frame shows, by frame id. */
  snapshots3D: ReadonlyMap<string, Uint8Array>;
  credits: readonly string[];
  locale: Locale;
}

export interface PagePaintWays {
  /** Draws a typeset formula where it stands. */
  formula(ctx: CanvasRenderingContext2D, item: BeautifiedItem, pageWidth: number): Promise<void>;
  /** Gives the window a turn now and then while the ink is drawn (on the page's thread). */
  inSlices: boolean;
}

const outlines = new OutlineCache();

export async function decodePicture(bytes: Uint8Array | undefined): Promise<ImageBitmap | null> {
  if (!bytes || bytes.length === 0) return null;
  try {
    return await createImageBitmap(new Blob([bytes as BlobPart]));
  } catch {
    return null;
  }
}

function drawThreeD(ctx: Ctx2D, item: ThreeDItem, snapshot: ImageBitmap | null): void {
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

// A page of many strokes is drawn on the page's thread in slices with a turn
// of the window between them, so exporting a long notebook never holds the
// window for long.
const INK_SLICE_MS = 40;

async function drawInkLayer(ctx: Ctx2D, page: Page, overlay: boolean, inSlices: boolean): Promise<void> {
  let sliceStart = performance.now();
  const breathe = async () => {
    if (!inSlices || performance.now() - sliceStart < INK_SLICE_MS) return;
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
    drawStroke(ctx, stroke, outlines);
    await breathe();
  }
}

/** A text box as the board shows it: wrapped at its width, line under line, each line where the board puts it. */
function drawTextBox(ctx: Ctx2D, box: TextBox): void {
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

/**
 * The page at `scale` pixels per unit, every layer in order, onto a canvas
 * in the state of a new one of the page's size at that scale.
 */
export async function paintPage(ctx: Ctx2D, page: Page, input: PagePaintInput, scale: number, ways: PagePaintWays): Promise<void> {
  // The math and formula drawers take the page's own context type; an
  // offscreen one offers the same calls.
  const flat = ctx as CanvasRenderingContext2D;
  ctx.scale(scale, scale);
  drawPaper(ctx, page.paper, page.width, page.height, input.locale);

  const background = await decodePicture(page.backgroundAsset ? input.assets.get(page.backgroundAsset.assetHash) : undefined);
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

  // The items go in the order the board stacks them, bottom to top:
  // pictures, text boxes, the mathematics widgets, then 3-D frames and
  // beautified blocks, which the board lifts over the others by their
  // stacking numbers; so whatever covers another on the board covers it on
  // the page's picture too. The ink keeps its two layers, the base one over
  // the pictures and the overlay one over everything. The construction, under
  // every other item on the board but over its ink, goes right above the base
  // ink.
  for (const image of page.images) {
    const bitmap = await decodePicture(input.assets.get(image.asset.assetHash));
    if (bitmap) ctx.drawImage(bitmap, image.x, image.y, image.width, image.height);
  }

  await drawInkLayer(ctx, page, false, ways.inSlices);

  draw_geometry_canvas(flat, page.geometry, page.width, page.height);

  for (const box of page.texts) drawTextBox(ctx, box);

  draw_math_widgets(flat, page);

  for (const item of page.threeDItems) drawThreeD(ctx, item, await decodePicture(input.snapshots3D.get(item.id)));

  for (const item of page.beautifiedItems) {
    if (item.isFormula) {
      await ways.formula(flat, item, page.width);
    } else {
      ctx.fillStyle = item.color;
      ctx.font = `${item.fontSize}px ${ITEM_FONTS[item.fontStyle] ?? UI_FONT}`;
      ctx.fillText(item.text, item.x, item.y + item.fontSize);
    }
  }

  await drawInkLayer(ctx, page, true, ways.inSlices);

  if (input.credits.length > 0 && holdsDatasetModel(page)) {
    ctx.fillStyle = "#64748b";
    ctx.font = `11px ${UI_FONT}`;
    ctx.fillText(input.credits.join(" · "), 16, page.height - 22);
  }
}
