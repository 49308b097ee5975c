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
    return new Blob([JSON.stringify(this.drawn)]);
  }
}

vi.mock("./pagePaint", () => ({
  paintPage: async (ctx: { canvas: FakeOffscreenCanvas }, page: Page) => {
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
