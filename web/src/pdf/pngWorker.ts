// Encodes drawn PDF pages as PNG off the page's thread: the picture comes as
// an ImageBitmap and goes back as the PNG's bytes. The browser's encoder is
// the one canvas.toBlob uses, with the same settings, so the bytes are those
// toBlob gives for the same pixels.
import type { Numbered } from "../base/workerPool";
import type { PngReply, PngRequest } from "./pngEncoder";

const scope = self as unknown as {
  postMessage(message: PngReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<Numbered<PngRequest>>) => void) | null;
};

/** A canvas holding the bitmap's pixels. */
function holding(bitmap: ImageBitmap): OffscreenCanvas {
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  // The bitmap renderer takes the pixels as they are; drawing them onto a 2-D
  // canvas instead copies every pixel once more, which took longer than the
  // encoding itself.
  const renderer = canvas.getContext("bitmaprenderer");
  if (renderer) {
    renderer.transferFromImageBitmap(bitmap);
    return canvas;
  }
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2d context");
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas;
}

scope.onmessage = async ({ data: { id, bitmap } }) => {
  try {
    const png = await (await holding(bitmap).convertToBlob({ type: "image/png" })).arrayBuffer();
    scope.postMessage({ id, png }, [png]);
  } catch {
    scope.postMessage({ id, png: null });
  }
};
