// Puts an export's PDF together off the page's thread: the page sends each
// page's size, its picture's PNG bytes (moved, not copied) and its texts,
// and at last asks for the file, whose bytes are moved back. Steps run one
// after another in the order they came, so the file is the one the page's
// thread would have written. The worker outlives its file (`end` lets go of
// it) and writes the page's next one.
import * as lib from "pdf-lib";
import { PdfAssembly } from "./pdfAssembly";
import type { PdfWriterReply, PdfWriterRequest } from "./pdfWriter";

const scope = self as unknown as {
  postMessage(message: PdfWriterReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<PdfWriterRequest>) => void) | null;
};

let assembly: PdfAssembly | null = null;
let queue = Promise.resolve();

async function run(request: PdfWriterRequest): Promise<void> {
  const { id } = request;
  try {
    if (request.kind === "start") {
      assembly = await PdfAssembly.start(lib, request.info);
      scope.postMessage({ id });
      return;
    }
    if (request.kind === "end") {
      assembly = null;
      scope.postMessage({ id });
      return;
    }
    if (!assembly) throw new Error("the file was not started");
    if (request.kind === "page") {
      await assembly.addPage(request.width, request.height, new Uint8Array(request.png), request.texts);
      scope.postMessage({ id });
    } else {
      const bytes = await assembly.save();
      assembly = null;
      const file = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
      scope.postMessage({ id, file: file as ArrayBuffer }, [file as ArrayBuffer]);
    }
  } catch (error) {
    scope.postMessage({ id, error: String(error) });
  }
}

scope.onmessage = ({ data }) => {
  queue = queue.then(() => run(data));
};
