import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The worker's own scope, with canvases that note what is done to them: the
// encoded picture is the bytes [width, height, pixels' road].
type Road = "bitmap renderer" | "2-D drawing";
const did: string[] = [];
const replies: unknown[] = [];
let roads: Road[] = [];
let encodes = true;

class FakeOffscreenCanvas {
  road = 0;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  getContext(kind: string) {
    if (kind === "bitmaprenderer" && roads.includes("bitmap renderer")) {
      return { transferFromImageBitmap: () => (did.push("transfer"), (this.road = 1)) };
    }
    if (kind === "2d" && roads.includes("2-D drawing")) return { drawImage: () => (did.push("draw"), (this.road = 2)) };
    return null;
  }
  async convertToBlob({ type }: { type: string }) {
    if (!encodes) throw new Error("too large");
    did.push(`encode ${type}`);
    return new Blob([new Uint8Array([this.width, this.height, this.road])]);
  }
}

const bitmap = () => ({ width: 7, height: 5, close: () => did.push("close") });

async function ask(data: { id: number; bitmap: ReturnType<typeof bitmap> }) {
  const scope = globalThis.self as unknown as { onmessage: (event: { data: unknown }) => Promise<void> };
  await scope.onmessage({ data });
  return replies.at(-1) as { id: number; png: ArrayBuffer | null };
}

describe("the PNG worker", () => {
  beforeEach(async () => {
    vi.resetModules();
    did.length = replies.length = 0;
    encodes = true;
    vi.stubGlobal("self", { postMessage: (message: unknown) => replies.push(message) });
    vi.stubGlobal("OffscreenCanvas", FakeOffscreenCanvas);
    await import("./pngWorker");
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    {
      name: "hands the pixels to the bitmap renderer as they are, with no second drawing of them",
      roads: ["bitmap renderer", "2-D drawing"] as Road[],
      did: ["transfer", "encode image/png"],
      png: [7, 5, 1],
    },
    {
      name: "draws the pixels onto a 2-D canvas where there is no bitmap renderer",
      roads: ["2-D drawing"] as Road[],
      did: ["draw", "close", "encode image/png"],
      png: [7, 5, 2],
    },
    { name: "answers no picture where neither canvas can hold the pixels", roads: [] as Road[], did: [], png: null },
  ])("$name", async ({ roads: given, did: expected, png }) => {
    roads = given;
    const reply = await ask({ id: 4, bitmap: bitmap() });
    expect({ id: reply.id, png: reply.png && [...new Uint8Array(reply.png)], did }).toEqual({ id: 4, png, did: expected });
  });

  it("answers no picture when the browser cannot encode it", async () => {
    roads = ["bitmap renderer"];
    encodes = false;
    expect(await ask({ id: 9, bitmap: bitmap() })).toEqual({ id: 9, png: null });
  });
});
