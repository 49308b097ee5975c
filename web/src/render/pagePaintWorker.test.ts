import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Page } from "../document/types";
import { packStrokes } from "./tileWire";

// The painter's own scope, with a canvas that notes what is drawn on it since
// it was last wiped; its encoded picture is that list. A page's painting
// writes its text, waits on its picture as long as the test says, then
// draws the picture.
const replies: { id: number; png: ArrayBuffer | null; unsupported?: boolean }[] = [];
const pictures = new Map<string, Promise<void>>();
const failing = new Set<string>();
/** Encodings held until the test lets them end, by page. */
const encodings = new Map<string, Promise<void>>();
const painting: string[] = [];
const encoding: string[] = [];

class FakeOffscreenCanvas {
  drawn: string[] = [];
  constructor(
    public width: number,
    public height: number,
  ) {}
  getContext() {
    return { canvas: this, reset: () => (this.drawn = []) };
  }
  async convertToBlob() {
    // The pixels are taken at the call, as the browser's encoder takes them.
    const pixels = JSON.stringify(this.drawn);
    encoding.push(this.drawn[0]?.split(" ")[0] ?? "");
    await encodings.get(this.drawn[0]?.split(" ")[0] ?? "");
    return new Blob([pixels]);
  }
}

vi.mock("./pagePaint", () => ({
  paintPage: async (ctx: { canvas: FakeOffscreenCanvas }, page: Page) => {
    painting.push(page.id);
    ctx.canvas.drawn.push(`${page.id} text`);
    await pictures.get(page.id);
    if (failing.has(page.id)) throw new Error("no picture");
    ctx.canvas.drawn.push(`${page.id} picture`);
  },
}));

const page = (id: string) => ({ id, width: 100, height: 80, strokes: [] }) as unknown as Page;

function send(id: number, pageId: string) {
  const scope = globalThis.self as unknown as { onmessage: (event: { data: unknown }) => void };
  scope.onmessage({
    data: { id, page: page(pageId), ink: packStrokes([], []), input: {}, scale: 2, encoder: "browser" },
  });
}

async function repliesOf(count: number) {
  await vi.waitFor(() => expect(replies.length).toBe(count));
  const out: Record<number, string[] | null> = {};
  for (const r of replies) out[r.id] = r.png && JSON.parse(new TextDecoder().decode(r.png));
  return out;
}

describe("the page painter", () => {
  beforeEach(async () => {
    vi.resetModules();
    replies.length = 0;
    pictures.clear();
    failing.clear();
    encodings.clear();
    painting.length = 0;
    encoding.length = 0;
    vi.stubGlobal("self", { postMessage: (message: (typeof replies)[number]) => replies.push(message) });
    vi.stubGlobal("OffscreenCanvas", FakeOffscreenCanvas);
    await import("./pagePaintWorker");
    // The canvas the page lends the painter for the browser's encoder.
    (globalThis.self as unknown as { onmessage: (event: { data: unknown }) => void }).onmessage({
      data: { canvas: new FakeOffscreenCanvas(1, 1) },
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    { name: "paints a page that arrives while another waits on its picture after that page, each on its own pixels", fails: false },
    { name: "paints the next page once the waiting one fails", fails: true },
  ])("$name", async ({ fails }) => {
    let slowPicture!: () => void;
    pictures.set("p1", new Promise((done) => (slowPicture = done)));
    if (fails) failing.add("p1");
    send(1, "p1");
    send(4, "p4");
    await Promise.resolve();
    slowPicture();
    expect(await repliesOf(2)).toEqual({ 1: fails ? null : ["p1 text", "p1 picture"], 4: ["p4 text", "p4 picture"] });
  });

  it("paints the next page while one is encoded, and a third only once the first is encoded", async () => {
    const release: Record<string, () => void> = {};
    for (const id of ["p1", "p2"]) encodings.set(id, new Promise((done) => (release[id] = done)));
    send(1, "p1");
    send(2, "p2");
    send(3, "p3");
    // The second page is painted while the first's encoding is held; the
    // third waits, since two pages' pixels are held for encoding already.
    await vi.waitFor(() => expect(encoding).toEqual(["p1", "p2"]));
    // Every step of the painter is a promise: one task later, all that could run has.
    await new Promise((done) => setTimeout(done));
    expect(painting).toEqual(["p1", "p2"]);
    expect(replies).toEqual([]);
    release.p1();
    await vi.waitFor(() => expect(painting).toEqual(["p1", "p2", "p3"]));
    release.p2();
    expect(await repliesOf(3)).toEqual({
      1: ["p1 text", "p1 picture"],
      2: ["p2 text", "p2 picture"],
      3: ["p3 text", "p3 picture"],
    });
  });

  it("paints a run of pages, each alone, whatever order their pictures come in", async () => {
    const release: (() => void)[] = [];
    for (const id of ["p1", "p2", "p3"]) pictures.set(id, new Promise((done) => release.push(done)));
    send(1, "p1");
    send(2, "p2");
    send(3, "p3");
    for (const done of release.reverse()) done();
    expect(await repliesOf(3)).toEqual({
      1: ["p1 text", "p1 picture"],
      2: ["p2 text", "p2 picture"],
      3: ["p3 text", "p3 picture"],
    });
  });
});
