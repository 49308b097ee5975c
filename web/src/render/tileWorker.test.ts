import { beforeAll, describe, expect, it, vi } from "vitest";
import type { Stroke } from "../document/types";
import { recordingContext } from "./recording";
import { packStrokes, type TileWorkerReply, type TileWorkerRequest } from "./tileWire";

// The worker runs here on stand-ins for its surfaces; each outline it makes is counted.
let outlinesMade = 0;
vi.mock("perfect-freehand", async (real) => {
  const { getStroke } = await real<typeof import("perfect-freehand")>();
  return {
    getStroke: (...args: Parameters<typeof getStroke>) => {
      outlinesMade += 1;
      return getStroke(...args);
    },
  };
});
const replies: TileWorkerReply[] = [];
let send: (message: TileWorkerRequest) => void = () => {};

beforeAll(async () => {
  globalThis.Path2D = class {
    moveTo() {}
    quadraticCurveTo() {}
    closePath() {}
  } as unknown as typeof Path2D;
  globalThis.OffscreenCanvas = class {
    constructor(
      readonly width: number,
      readonly height: number,
    ) {}
    getContext() {
      return recordingContext({ width: this.width, height: this.height }).ctx;
    }
    transferToImageBitmap() {
      return { width: this.width, height: this.height, close() {} };
    }
  } as unknown as typeof OffscreenCanvas;
  globalThis.createImageBitmap = (async () => ({ width: 256, height: 256, close() {} })) as unknown as typeof createImageBitmap;
  const scope = {
    postMessage: (message: TileWorkerReply) => replies.push(message),
    onmessage: null as ((event: { data: TileWorkerRequest }) => void) | null,
  };
  (globalThis as unknown as { self: typeof scope }).self = scope;
  await import("./tileWorker");
  send = (data) => scope.onmessage?.({ data });
});

/** Short strokes 40 page units apart over the whole page. */
function grid(width: number, height: number): Stroke[] {
  const out: Stroke[] = [];
  for (let y = 20; y < height; y += 40) {
    for (let x = 20; x < width; x += 40) {
      const points = [x, y, 0.5, x + 8, y + 4, 0.5, x + 12, y + 10, 0.5];
      out.push({ id: `st_${x}_${y}`, tool: "pen", color: "#0f172a", width: 2.5, layer: "base", bbox: [x, y, x + 12, y + 10], points });
    }
  }
  return out;
}

/** Runs the worker's queued tasks until it has nothing left to do. */
async function idle(): Promise<void> {
  for (let k = 0; k < 50; k++) await new Promise<void>((ok) => setTimeout(ok, 0));
}

describe("the tile worker's outlines", () => {
  it("makes only the outlines its tiles need, and keeps none of those the overview alone needed", async () => {
    const strokes = grid(1280, 820);
    const handles = strokes.map((_, k) => k + 1);
    send({ type: "strokes", fresh: packStrokes(strokes, handles) });
    send({ type: "page", gen: 1, page: { width: 1280, height: 820, paper: "blank" }, shapes: [], strokes: Int32Array.from(handles), hidden: [], locale: "vi" });
    // One tile of 256 × 256 page units in the page's top-left corner.
    send({ type: "want", gen: 1, cells: [[0, 0, 1, 0, 0]] });
    await idle();
    expect(replies.filter((r) => r.type === "tile")).toHaveLength(1);
    // About 7 × 7 strokes lie in that tile; the page has 32 × 21.
    expect(outlinesMade).toBeGreaterThanOrEqual(36);
    expect(outlinesMade).toBeLessThan(100);

    // The overview has every stroke on it...
    send({ type: "overview", gen: 1, plan: { rect: [0, 0, 1280, 820], scale: 0.5, width: 640, height: 410 } });
    await idle();
    expect(replies.filter((r) => r.type === "overview")).toHaveLength(1);
    const afterOverview = outlinesMade;
    expect(afterOverview).toBeGreaterThanOrEqual(strokes.length);
    // ...but a tile elsewhere makes the outlines of its strokes again: the overview kept none.
    send({ type: "want", gen: 1, cells: [[3, 2, 1, 0, 0]] });
    await idle();
    expect(replies.filter((r) => r.type === "tile")).toHaveLength(2);
    expect(outlinesMade - afterOverview).toBeGreaterThanOrEqual(36);
    // The first tile's strokes are still held: drawing it again makes none.
    const before = outlinesMade;
    send({ type: "page", gen: 2, page: { width: 1280, height: 820, paper: "blank" }, shapes: [], strokes: Int32Array.from(handles), hidden: [], locale: "vi" });
    send({ type: "want", gen: 2, cells: [[0, 0, 1, 0, 0]] });
    await idle();
    expect(replies.filter((r) => r.type === "tile")).toHaveLength(3);
    expect(outlinesMade).toBe(before);
  });
});
