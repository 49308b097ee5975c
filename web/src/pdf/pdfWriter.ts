// Where an export's PDF is put together. Laying sixty pictures into pdf-lib
// and writing the file held the desktop window for seconds (WebKit runs the
// page's script slower than Chromium), so a worker of its own does it; the
// page only draws the pages and hands each picture on. Without a worker
// that starts, the page's thread does the same steps itself.
import { WorkerLost, WorkerPool, type Numbered } from "../base/workerPool";
import { PdfAssembly, type PdfInfo, type PdfText } from "./pdfAssembly";

/** A step of the file, numbered by the pool (base/workerPool.ts) on its way to the worker. */
export type PdfWriterStep =
  | { kind: "start"; info: PdfInfo }
  | { kind: "page"; width: number; height: number; png: ArrayBuffer; texts: PdfText[] }
  | { kind: "save" };

export type PdfWriterRequest = Numbered<PdfWriterStep>;

export interface PdfWriterReply {
  id: number;
  error?: string;
  file?: ArrayBuffer;
}

/** Steps of a file in the making, taken in the order they are asked. */
export interface PdfWriter {
  /**
   * A new last page of this size: its picture over the whole page, then the
   * texts over it. The PNG's bytes are the writer's from here on.
   */
  addPage(width: number, height: number, png: Uint8Array, texts: PdfText[]): Promise<void>;
  /** The whole file, once every picture asked for is laid. */
  save(): Promise<Uint8Array>;
  /** Lets go of what the file holds; the writer takes no more steps. */
  close(): void;
}

/** A writer on the page's own thread. */
export async function pdfWriterHere(info: PdfInfo): Promise<PdfWriter> {
  // The PDF library is loaded with the first export, not with the board.
  const assembly = await PdfAssembly.start(await import("pdf-lib"), info);
  return {
    addPage: (width, height, png, texts) => assembly.addPage(width, height, png, texts),
    save: () => assembly.save(),
    close: () => {},
  };
}

// A buffer is moved to the worker whole; bytes that view part of one are copied out.
const movable = (bytes: Uint8Array): ArrayBuffer =>
  (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer) as ArrayBuffer;

/** A writer in a worker of its own, or null when no worker starts here. */
async function pdfWriterInWorker(info: PdfInfo): Promise<PdfWriter | null> {
  const pool = WorkerPool.open<PdfWriterStep, PdfWriterReply>(
    () => new Worker(new URL("./pdfWriterWorker.ts", import.meta.url), { type: "module" }),
  );
  if (!pool) return null;
  const ask = async (step: PdfWriterStep, transfer: Transferable[] = []): Promise<PdfWriterReply> => {
    const reply = await pool.request(step, transfer);
    if (reply.error !== undefined) throw new Error(reply.error);
    return reply;
  };
  try {
    await ask({ kind: "start", info });
  } catch {
    pool.close();
    return null;
  }
  return {
    addPage: async (width, height, png, texts) => {
      const buffer = movable(png);
      await ask({ kind: "page", width, height, png: buffer, texts }, [buffer]);
    },
    save: async () => {
      const { file } = await ask({ kind: "save" });
      if (!file) throw new Error("the PDF worker wrote no file");
      return new Uint8Array(file);
    },
    close: () => pool.close(new WorkerLost("the PDF writer was closed")),
  };
}

/** A writer off the page's thread where one starts, else on it. */
export async function openPdfWriter(info: PdfInfo): Promise<PdfWriter> {
  return (await pdfWriterInWorker(info)) ?? pdfWriterHere(info);
}
