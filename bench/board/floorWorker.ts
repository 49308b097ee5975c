// Draws a floor's picture of the whole page away from the page's thread: the
// outlines it makes go with this worker when it ends, rather than staying in
// the page's renderer as garbage its collector does not hurry to free, where
// they would count as the board's own memory between the pans.
import type { Page } from "../../web/src/document/types";
import { drawInk, drawPageGround } from "../../web/src/render/content";
import { OutlineCache } from "../../web/src/render/draw";
import { unpackStrokes, type PackedStrokes } from "../../web/src/render/tileWire";

const scope = self as unknown as {
  postMessage(message: ImageBitmap, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<{ page: Page; fresh: PackedStrokes; zoom: number }>) => void) | null;
};

scope.onmessage = ({ data: { page, fresh, zoom } }) => {
  const strokes = [...unpackStrokes(fresh).values()];
  const canvas = new OffscreenCanvas(Math.ceil(page.width * zoom), Math.ceil(page.height * zoom));
  const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
  ctx.setTransform(zoom, 0, 0, zoom, 0, 0);
  drawPageGround(ctx, page, { background: null, hidden: new Set(), locale: "vi" });
  drawInk(ctx, page.shapes, strokes, new Set(), new OutlineCache());
  const bitmap = canvas.transferToImageBitmap();
  scope.postMessage(bitmap, [bitmap]);
};
