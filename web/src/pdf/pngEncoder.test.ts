import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A worker that answers as the test says: with bytes, with null (could not
// encode), or not at all, failing to start.
type Answer = "bytes" | "null" | "fails";
let answer: Answer = "bytes";
let started = 0;

class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    started++;
  }
  postMessage({ id, bitmap }: { id: number; bitmap: { page: number } }) {
    setTimeout(() => {
      if (answer === "fails") this.onerror?.();
      else this.onmessage?.({ data: { id, png: answer === "bytes" ? new Uint8Array([bitmap.page, 1]).buffer : null } });
    }, 0);
  }
  terminate() {}
}

function canvas(page: number) {
  return {
    page,
    toBlob: (done: (blob: Blob | null) => void) => done(new Blob([new Uint8Array([page, 2])])),
  } as unknown as HTMLCanvasElement & { page: number };
}

describe("canvasPng", () => {
  beforeEach(() => {
    vi.resetModules();
    started = 0;
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("OffscreenCanvas", class {});
    vi.stubGlobal("createImageBitmap", async (c: { page: number }) => ({ page: c.page }));
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    { name: "the worker's bytes when it encodes", answer: "bytes" as Answer, first: [1, 1], second: [2, 1], workers: 1 },
    { name: "toBlob's bytes when the worker cannot encode a picture", answer: "null" as Answer, first: [1, 2], second: [2, 2], workers: 1 },
    { name: "toBlob's for this and every later picture when the worker fails to start", answer: "fails" as Answer, first: [1, 2], second: [2, 2], workers: 1 },
  ])("$name", async ({ answer: given, first, second, workers }) => {
    answer = given;
    const { canvasPng } = await import("./pngEncoder");
    expect([...(await canvasPng(canvas(1)))!]).toEqual(first);
    expect([...(await canvasPng(canvas(2)))!]).toEqual(second);
    expect(started).toBe(workers);
  });

  it("uses toBlob where there is no worker able to encode", async () => {
    vi.stubGlobal("OffscreenCanvas", undefined);
    const { canvasPng } = await import("./pngEncoder");
    expect([...(await canvasPng(canvas(3)))!]).toEqual([3, 2]);
    expect(started).toBe(0);
  });
});
