// A page with real workers that answer, hold, answer in parts or die, for
// checks of the worker pool and of each of its callers: every request is
// settled however its worker ends. Each check runs in a page of its own
// (a caller keeps its pool for the page's life).
import { WorkerLost, WorkerPool } from "../../src/base/workerPool";
import { openPdfWriter } from "../../src/pdf/pdfWriter";
import { canvasPng, opaqueCanvasPng } from "../../src/pdf/pngEncoder";
import { paintOffThread } from "../../src/render/pagePainters";
import { postOffThread } from "../../src/ports/offThreadPost";
import { buildLesson } from "../../src/document/build";

const script = (source: string) => URL.createObjectURL(new Blob([source], { type: "text/javascript" }));

// Answers `echo` at once, never answers `hold`, answers `parts` in that many
// messages, and dies (an error it does not catch) on `die`.
const TEST_WORKER = script(`onmessage = ({ data }) => {
  if (data.kind === "echo") postMessage({ id: data.id, value: data.value });
  if (data.kind === "parts") for (let n = 1; n <= data.n; n++) postMessage({ id: data.id, part: n });
  if (data.kind === "die") throw new Error("the worker died");
};`);

// Stands in for a caller's worker: starts a file when asked (as the PDF
// writer's does), and dies on any other request, while it is being worked on.
const DYING_WORKER = script(`onmessage = ({ data }) => {
  if (data.kind === "start") postMessage({ id: data.id });
  else throw new Error("the worker died");
};`);

type Ask = { kind: "echo"; value: number } | { kind: "hold" } | { kind: "parts"; n: number } | { kind: "die" } | { kind: "send"; value: unknown };
type Answer = { id: number; value?: number; part?: number };

const outcome = (promise: Promise<unknown>): Promise<string> =>
  promise.then(
    (value) => `answered ${JSON.stringify(value)}`,
    (error) => `${error instanceof WorkerLost ? "lost" : error?.constructor?.name}`,
  );

const testPool = (size: number, url = TEST_WORKER) => {
  const pool = WorkerPool.open<Ask, Answer>(() => new Worker(url), size);
  if (!pool) throw new Error("no pool");
  return pool;
};

/** The pool's own checks. */
const poolChecks = {
  /** Requests held by both workers when one of them dies, and one asked after. */
  async diesMidRequest() {
    const pool = testPool(2);
    const first = await outcome(pool.request({ kind: "echo", value: 7 }).then((a) => a.value));
    const held = [pool.request({ kind: "hold" }), pool.request({ kind: "hold" })].map(outcome);
    const dying = outcome(pool.request({ kind: "die" }));
    const settled = await Promise.all([...held, dying]);
    return { first, settled, open: pool.open, later: await outcome(pool.request({ kind: "echo", value: 8 })), orNull: await pool.tryRequest({ kind: "echo", value: 9 }) };
  },
  /** A worker whose script is not there. */
  async neverStarts() {
    const pool = testPool(1, new URL("/no-such-worker.js", location.href).href);
    return { settled: await outcome(pool.request({ kind: "echo", value: 1 })), open: pool.open };
  },
  /** A request a worker cannot take, between two it can. */
  async unsendable() {
    const pool = testPool(1);
    const before = await outcome(pool.request({ kind: "echo", value: 1 }).then((a) => a.value));
    const refused = await outcome(pool.request({ kind: "send", value: () => 0 }));
    const after = await outcome(pool.request({ kind: "echo", value: 2 }).then((a) => a.value));
    return { before, refused, after, open: pool.open };
  },
  /** A reply in several messages, then a request closed while held. */
  async partsThenClosed() {
    const pool = testPool(1);
    const parts: number[] = [];
    const whole = await new Promise<string>((done) =>
      pool.send({ kind: "parts", n: 3 }, [], {
        reply: (message) => (parts.push(message.part ?? 0), parts.length === 3 && (done("whole"), true)),
        lost: () => done("lost"),
      }),
    );
    const held = outcome(pool.request({ kind: "hold" }));
    pool.close();
    return { parts, whole, held: await held, open: pool.open };
  },
};

/** Every new Worker whose address holds `name` is the dying one instead. */
function dyingWorkersFor(name: string) {
  const Real = window.Worker;
  window.Worker = class extends Real {
    constructor(url: string | URL, options?: WorkerOptions) {
      super(String(url).includes(name) ? DYING_WORKER : url, options);
    }
  } as typeof Worker;
}

function pageCanvas() {
  const canvas = document.createElement("canvas");
  [canvas.width, canvas.height] = [64, 48];
  const ctx = canvas.getContext("2d", { alpha: false })!;
  ctx.fillStyle = "#1d4ed8";
  ctx.fillRect(8, 8, 30, 20);
  return { canvas, ctx };
}

/** What each caller answers when its worker dies in the middle of its request. */
const callerChecks: Record<string, () => Promise<string>> = {
  async offThreadPost() {
    dyingWorkersFor("blob:");
    return outcome(postOffThread(new URL("/upload", location.href).href, {}, new Uint8Array(100_000)).then((res) => res.status));
  },
  async pagePainter() {
    dyingWorkersFor("pagePaintWorker");
    const page = buildLesson("les_pool", "Bài", "white", 0).pages[0];
    const input = { assets: new Map(), snapshots3D: new Map(), credits: [], locale: "vi" as const };
    return outcome(paintOffThread(page, input, 1, false) ?? Promise.reject(new Error("no painter")));
  },
  async opaqueEncoder() {
    dyingWorkersFor("opaquePngWorker");
    return outcome(opaqueCanvasPng(pageCanvas().ctx) ?? Promise.reject(new Error("no encoder")));
  },
  async canvasEncoder() {
    dyingWorkersFor("pngWorker");
    const { canvas } = pageCanvas();
    const toBlob = new Uint8Array(await (await new Promise<Blob | null>((ok) => canvas.toBlob(ok, "image/png")))!.arrayBuffer());
    const png = await canvasPng(canvas);
    return png && png.length === toBlob.length && png.every((b, i) => b === toBlob[i]) ? "toBlob's bytes" : "other bytes";
  },
  async pdfWriter() {
    dyingWorkersFor("pdfWriterWorker");
    const writer = await openPdfWriter({ title: "Bai", producer: "Vellora", subject: null });
    const { canvas } = pageCanvas();
    const png = await canvasPng(canvas);
    return outcome(writer.addPage(64, 48, png!, []));
  },
};

Object.assign(window, { poolChecks, callerChecks });
document.title = "ready";
