import { describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import type { Page, Stroke } from "../document/types";
import { OffThreadTiles, type TilePort } from "./offThreadTiles";
import { unpackStrokes, type TileWorkerRequest } from "./tileWire";

/** Strokes of 1,000 points each: ten make one message of ink. */
function heavyStrokes(count: number, from = 0): Stroke[] {
  return Array.from({ length: count }, (_, k) => {
    const points = Array.from({ length: 1000 }, (_, p) => [p, from + k, 0.5]).flat();
    return { id: `st_${from + k}`, tool: "pen", color: "#0f172a", width: 2.5, layer: "base", bbox: [0, from + k, 999, from + k], points };
  });
}

function pageWith(strokes: Stroke[]): Page {
  return { ...buildLesson("les_t", "T", "white", 0).pages[0], strokes };
}

/** A port that keeps what it is sent, and a clock and task queue the test runs by hand. */
function harness() {
  const sent: TileWorkerRequest[] = [];
  const port: TilePort = { post: (m) => sent.push(m), onReply: null, onFailure: null };
  const tasks: (() => void)[] = [];
  let t = 0;
  // Each message of ink costs a millisecond to pack.
  const tiles = new OffThreadTiles(
    { ...port, post: (m) => ((t += m.type === "strokes" ? 1 : 0), port.post(m)) },
    () => t,
    (task) => tasks.push(task),
  );
  const runTasks = () => {
    let n = 0;
    for (; tasks.length > 0; n++) (tasks.shift() as () => void)();
    return n;
  };
  const options = { background: null, hidden: new Set<string>(), locale: "vi" as const };
  return { sent, tiles, runTasks, options };
}

/** The strokes' ids as the worker would hold them after these messages, and the generations of the pages it was given. */
function received(sent: TileWorkerRequest[]) {
  const held = new Set<number>();
  const pages: number[] = [];
  for (const m of sent) {
    if (m.type === "strokes") for (const h of unpackStrokes(m.fresh).keys()) held.add(h);
    if (m.type === "page") {
      expect([...m.strokes].every((h) => held.has(h))).toBe(true);
      pages.push(m.gen);
    }
  }
  return { held, pages };
}

describe("sending a page to the tile workers", () => {
  it("sends a dense page's ink in tasks between frames, then the page, with no frame asking", () => {
    const { sent, tiles, runTasks, options } = harness();
    const page = pageWith(heavyStrokes(100));
    expect(tiles.sync(page, options)).toBe(true);
    expect(tiles.ready).toBe(false);
    const ran = runTasks();
    expect(tiles.ready).toBe(true);
    // A few slices per task, never all at once.
    expect(ran).toBeGreaterThan(1);
    const { held, pages } = received(sent);
    expect(held.size).toBe(100);
    expect(pages).toEqual([1]);
  });

  it("sends only the latest page when it changes while the last is still going over, and nothing once dropped", () => {
    const { sent, tiles, runTasks, options } = harness();
    const first = heavyStrokes(100);
    tiles.sync(pageWith(first), options);
    // The teacher adds ink before the page has gone over.
    tiles.sync(pageWith([...first, ...heavyStrokes(20, 100)]), options);
    runTasks();
    const { held, pages } = received(sent);
    expect(held.size).toBe(120);
    expect(pages).toEqual([2]);
    // Every stroke goes over once.
    const count = sent.reduce((n, m) => n + (m.type === "strokes" ? m.fresh.handles.length : 0), 0);
    expect(count).toBe(120);

    const before = sent.length;
    tiles.sync(pageWith(heavyStrokes(100, 1000)), options);
    const afterSync = sent.length;
    tiles.drop();
    runTasks();
    expect(afterSync).toBeGreaterThan(before);
    expect(sent.length).toBe(afterSync);
  });

  it("sends a stroke added to a dense page the worker holds at once, with the page, looking through the rest in the same sync", () => {
    const { sent, tiles, runTasks, options } = harness();
    const strokes = heavyStrokes(100);
    tiles.sync(pageWith(strokes), options);
    runTasks();
    const before = sent.length;
    const added = heavyStrokes(1, 500);
    expect(tiles.sync(pageWith([...strokes.slice(0, 50), ...added, ...strokes.slice(50)]), options)).toBe(false);
    expect(tiles.ready).toBe(true);
    const after = sent.slice(before);
    expect(after.map((m) => m.type)).toEqual(["strokes", "page"]);
    const [ink, page] = after as [TileWorkerRequest & { type: "strokes" }, TileWorkerRequest & { type: "page" }];
    expect([...unpackStrokes(ink.fresh).values()].map((s) => s.id)).toEqual(["st_500"]);
    // The page names every stroke, in order, by the handle the worker knows it by.
    const { held } = received(sent);
    expect(page.strokes.length).toBe(101);
    expect(new Set(page.strokes).size).toBe(101);
    expect([...page.strokes].every((h) => held.has(h))).toBe(true);
    expect(page.strokes[50]).toBe(ink.fresh.handles[0]);
  });

  it("tells the board when a worker is busy with the latest page, and carries that page's generation with its ink", () => {
    const { sent, tiles, runTasks, options } = harness();
    const heard: string[] = [];
    tiles.onProgress = () => heard.push("progress");
    tiles.onWarm = () => heard.push("warm");
    tiles.sync(pageWith(heavyStrokes(40)), options);
    tiles.sync(pageWith(heavyStrokes(40, 100)), options);
    runTasks();
    // The ink of the page that went over says which page it is for, so the worker's word on it names that page.
    const gens = new Set(sent.flatMap((m) => (m.type === "strokes" ? [m.gen] : [])));
    expect(gens).toEqual(new Set([1, 2]));
    const page = sent.findLast((m) => m.type === "page");
    expect(page?.gen).toBe(2);
    const reply = (type: "progress" | "warm", gen: number) => tiles["port"].onReply?.({ type, gen });
    // A word on the page replaced is not one on the page shown.
    reply("progress", 1);
    reply("warm", 1);
    expect(heard).toEqual([]);
    reply("progress", 2);
    reply("progress", 2);
    reply("warm", 2);
    expect(heard).toEqual(["progress", "progress", "warm"]);
  });
});
