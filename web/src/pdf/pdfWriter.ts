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
  | { kind: "save" }
  /** The file is done with: the worker lets go of whatever it holds of it. */
  | { kind: "end" };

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

// A file's worker is kept for the next file once this one is done with.
// Ending it held the page's thread while the browser tore down its heap,
// which had held the whole file (200 ms and more at the end of a 60-page
// export on a busy machine); between files it holds nothing.
let idle: WorkerPool<PdfWriterStep, PdfWriterReply> | null = null;

function writerPool(): WorkerPool<PdfWriterStep, PdfWriterReply> | null {
  const kept = idle;
  idle = null;
  if (kept?.open) return kept;
  return WorkerPool.open<PdfWriterStep, PdfWriterReply>(() => new Worker(new URL("./pdfWriterWorker.ts", import.meta.url), { type: "module" }));
}

/** A writer in a worker of its own, or null when no worker starts here. */
async function pdfWriterInWorker(info: PdfInfo): Promise<PdfWriter | null> {
  const pool = writerPool();
  if (!pool) return null;
  let closed = false;
  const ask = async (step: PdfWriterStep, transfer: Transferable[] = []): Promise<PdfWriterReply> => {
    // A step asked once the file is closed (a cancelled export's page whose
    // picture came late) is refused: the worker may be writing the next file.
    if (closed) throw new WorkerLost("the PDF writer was closed");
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
    close: () => {
      if (closed) return;
      closed = true;
      // Steps still on their way (a cancelled export's pages) are taken
      // first, in order; then the worker lets go of the file. A second
      // file written meanwhile has a worker of its own, ended here.
      pool.send({ kind: "end" }, [], { reply: () => true, lost: () => {} });
      if (idle === null && pool.open) idle = pool;
      else pool.close(new WorkerLost("the PDF writer was closed"));
    },
  };
}

/** A writer off the page's thread where one starts, else on it. */
export async function openPdfWriter(info: PdfInfo): Promise<PdfWriter> {
  return (await pdfWriterInWorker(info)) ?? pdfWriterHere(info);
}
