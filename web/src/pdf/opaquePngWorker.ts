// Encodes drawn pages off the page's thread: their pixels come as RGBA bytes
// and go back as an RGB PNG's bytes.
import type { Numbered } from "../base/workerPool";
import type { OpaquePngReply, OpaquePngRequest } from "./pngEncoder";
import { opaquePng } from "./opaquePng";

const scope = self as unknown as {
  postMessage(message: OpaquePngReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<Numbered<OpaquePngRequest>>) => void) | null;
};

scope.onmessage = async ({ data: { id, pixels, width, height } }) => {
  try {
    const png = (await opaquePng(new Uint8Array(pixels), width, height)).buffer as ArrayBuffer;
    scope.postMessage({ id, png }, [png]);
  } catch {
    scope.postMessage({ id, png: null });
  }
};
