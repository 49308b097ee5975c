import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A worker that answers as the test says, and a toBlob whose bytes the test
// chooses: each picture is [page, maker], page 0 being the probe picture.
type Answer = "bytes" | "null" | "fails";
let answer: Answer = "bytes";
let workerMark = 1;
let started = 0;
let terminated = 0;
const byWorker: number[] = [];
const byToBlob: number[] = [];

class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    started++;
  }
  postMessage({ id, bitmap }: { id: number; bitmap: { page: number } }) {
    setTimeout(() => {
      if (answer === "fails") return this.onerror?.();
      byWorker.push(bitmap.page);
      this.onmessage?.({ data: { id, png: answer === "bytes" ? new Uint8Array([bitmap.page, workerMark]).buffer : null } });
    }, 0);
  }
  terminate() {
    terminated++;
  }
}

function canvas(page: number) {
  const context = { fillRect() {}, createLinearGradient: () => ({ addColorStop() {} }) };
  return {
    page,
    width: 0,
    height: 0,
    getContext: () => context,
    toBlob(done: (blob: Blob | null) => void) {
      byToBlob.push(page);
      done(new Blob([new Uint8Array([page, 1])]));
    },
  } as unknown as HTMLCanvasElement & { page: number };
}

describe("canvasPng", () => {
  beforeEach(() => {
    vi.resetModules();
    started = terminated = 0;
    byWorker.length = byToBlob.length = 0;
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("OffscreenCanvas", class {});
    vi.stubGlobal("createImageBitmap", async (c: { page: number }) => ({ page: c.page }));
    vi.stubGlobal("document", { createElement: () => canvas(0) });
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    { name: "the worker encodes once its probe picture comes out as toBlob's bytes", answer: "bytes" as Answer, mark: 1, worker: [0, 1, 2], toBlob: [0], stopped: 0 },
    { name: "toBlob encodes every picture when the worker's probe bytes differ from toBlob's", answer: "bytes" as Answer, mark: 9, worker: [0], toBlob: [0, 1, 2], stopped: 1 },
    { name: "toBlob encodes every picture when the worker cannot encode", answer: "null" as Answer, mark: 1, worker: [0], toBlob: [0, 1, 2], stopped: 1 },
    { name: "toBlob encodes every picture when the worker fails to start", answer: "fails" as Answer, mark: 1, worker: [], toBlob: [0, 1, 2], stopped: 1 },
  ])("$name", async ({ answer: given, mark, worker, toBlob, stopped }) => {
    answer = given;
    workerMark = mark;
    const { canvasPng } = await import("./pngEncoder");
    expect([...(await canvasPng(canvas(1)))!]).toEqual([1, 1]);
    expect([...(await canvasPng(canvas(2)))!]).toEqual([2, 1]);
    expect({ started, byWorker, byToBlob, terminated }).toEqual({ started: 1, byWorker: worker, byToBlob: toBlob, terminated: stopped });
  });

  it("uses toBlob where there is no worker able to encode", async () => {
    vi.stubGlobal("OffscreenCanvas", undefined);
    const { canvasPng } = await import("./pngEncoder");
    expect([...(await canvasPng(canvas(3)))!]).toEqual([3, 1]);
    expect({ started, byToBlob }).toEqual({ started: 0, byToBlob: [3] });
  });
});
