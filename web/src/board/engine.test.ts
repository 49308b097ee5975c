import { describe, expect, it } from "vitest";
import { addElement } from "../document/edit";
import type { BackgroundAsset, Stroke } from "../document/types";
import { createHarness, testLesson } from "./harness";

const dot = (id: string, x = 10, y = 10): Stroke => ({
  id,
  tool: "pen",
  color: "#000",
  width: 2,
  layer: "base",
  bbox: [x, y, x, y],
  points: [x, y, 0.5],
});
const surfaces = () => ({ dry: {} as CanvasRenderingContext2D, wet: {} as CanvasRenderingContext2D });

describe("board engine: document changes", () => {
  it("committing the current document changes nothing", () => {
    const h = createHarness();
    h.engine.resize(800, 600, 1);
    const published = h.ui.length;
    h.engine.commit(h.engine.doc);
    expect(h.engine.revision).toBe(0);
    expect(h.docs).toEqual([]);
    expect(h.ui.length).toBe(published);
  });

  it.each([
    ["load", false],
    ["replace", true],
    ["commit", true],
    ["undo", true],
    ["redo", true],
  ] as const)("%s tells onDocChange: %s", (op, told) => {
    const h = createHarness();
    const changed = addElement(h.engine.doc, "strokes", dot("a"));
    if (op === "undo" || op === "redo") {
      h.engine.commit(changed);
      h.engine.undo();
      if (op === "redo") h.engine.redo();
      expect(h.docs).toHaveLength(op === "undo" ? 2 : 3);
      return;
    }
    h.engine[op](op === "load" ? testLesson("white") : changed);
    expect(h.docs.length > 0).toBe(told);
  });

  it("collects any number of changes into one frame", () => {
    const h = createHarness();
    h.engine.attach(surfaces(), 800, 600, 1);
    h.engine.commit(addElement(h.engine.doc, "strokes", dot("a")));
    h.engine.commit(addElement(h.engine.doc, "strokes", dot("b")));
    h.engine.zoomAt(2, 10, 10);
    expect(h.frames).toHaveLength(1);
    h.flushFrames();
    expect(h.calls).toEqual(["dry", "wet"]);
  });

  it("paints a new stroke alone, unless a full redraw is pending anyway", () => {
    const h = createHarness();
    h.engine.attach(surfaces(), 800, 600, 1);
    h.flushFrames();
    h.calls.length = 0;
    h.engine.appendStroke(dot("a"));
    h.flushFrames();
    expect(h.calls).toEqual(["append", "wet"]);
    h.calls.length = 0;
    h.engine.zoomAt(1.5, 0, 0);
    h.engine.appendStroke(dot("b"));
    h.flushFrames();
    expect(h.calls).toEqual(["dry", "wet"]);
    expect(h.engine.history.undoStack).toHaveLength(2);
  });

  it("keeps asking for frames while the renderer shows stand-ins", () => {
    let left = 3;
    const renderer = { renderDry: () => --left <= 0, renderWet: () => {}, appendDry: () => {} };
    const h = createHarness(testLesson(), { renderer });
    h.engine.attach(surfaces(), 800, 600, 1);
    h.flushFrames();
    expect(left).toBe(0);
    expect(h.engine.dryPending).toBe(false);
  });
});

describe("board engine: view", () => {
  it.each([
    ["paged fits the page again", "paged", 852 / 820],
    ["infinite keeps the user's zoom", "infinite", 3],
  ] as const)("resizing in %s", (_name, mode, zoom) => {
    const h = createHarness(testLesson("white", { mode }));
    h.engine.resize(1328, 868, 1);
    h.engine.zoomAt(3, 0, 0);
    h.engine.resize(1400, 900, 1);
    expect(h.engine.camera.view.zoom).toBeCloseTo(zoom, 9);
  });

  it("publishes only when a field changed", () => {
    const h = createHarness();
    h.engine.setStyle({ color: "#f00" });
    h.engine.setStyle({ color: "#f00" });
    h.engine.setTool("pen");
    expect(h.ui.map((u) => u.color)).toEqual(["#f00"]);
    expect(Object.keys(h.ui[0])).toEqual([
      "tool", "color", "width", "shapeKind", "eraserMode", "canUndo", "canRedo", "selectionCount",
      "selectionBox", "pageIndex", "pageCount", "mode", "zoom", "panX", "panY", "docRevision",
    ]);
  });

  it("zooms about the centre with setZoom and centres a page point", () => {
    const h = createHarness();
    h.engine.resize(800, 600, 1);
    h.engine.setZoom(2);
    expect(h.engine.camera.view.zoom).toBe(2);
    h.engine.panToPagePoint(100, 50);
    expect(h.engine.camera.toScreen(100, 50)).toEqual({ x: 400, y: 300 });
  });
});

describe("board engine: selection box", () => {
  /** A page whose strokes count every element read from them. */
  function countedPage(strokes: Stroke[]) {
    const reads = { n: 0 };
    const list = new Proxy(strokes, {
      get(target, key, receiver) {
        if (typeof key === "string" && /^\d+$/.test(key)) reads.n += 1;
        return Reflect.get(target, key, receiver) as unknown;
      },
    });
    const doc = testLesson("white");
    return { doc: { ...doc, pages: [{ ...doc.pages[0], strokes: list }] }, reads };
  }
  const many = Array.from({ length: 500 }, (_, k) => dot(`s${k}`, 10 + k, 20 + (k % 7)));

  it.each([
    ["nothing", [], null],
    ["one stroke", ["s3"], [13, 23, 13, 23]],
    ["two strokes", ["s3", "s40"], [13, 23, 50, 25]],
  ] as const)("with %s selected, a pan moves the box on screen without reading the page again", (_name, ids, pageBox) => {
    const { doc, reads } = countedPage(many);
    const h = createHarness(doc);
    h.engine.attach(surfaces(), 800, 600, 1);
    h.engine.selection = { strokes: new Set(ids), shapes: new Set() };
    h.engine.zoomAt(2, 0, 0);
    reads.n = 0;
    for (let k = 1; k <= 5; k++) h.engine.zoomAt(1, 0, 0);
    h.engine.panToPagePoint(30, 40);
    expect(reads.n).toBe(0);
    const box = h.engine.snapshot().selectionBox;
    if (pageBox === null) {
      expect(box).toBeNull();
      return;
    }
    const a = h.engine.camera.toScreen(pageBox[0], pageBox[1]);
    const b = h.engine.camera.toScreen(pageBox[2], pageBox[3]);
    expect(box).toEqual([a.x, a.y, b.x, b.y]);
  });

  it("finds the box again when the selected strokes move", () => {
    const h = createHarness({ ...testLesson(), pages: [{ ...testLesson().pages[0], strokes: [dot("a", 10, 10), dot("b", 50, 60)] }] });
    h.engine.attach(surfaces(), 800, 600, 1);
    h.engine.selection = { strokes: new Set(["b"]), shapes: new Set() };
    h.engine.zoomAt(1, 0, 0);
    const before = h.engine.snapshot().selectionBox as number[];
    const page = h.engine.page;
    h.engine.commit({ ...h.engine.doc, pages: [{ ...page, strokes: [page.strokes[0], dot("b", 70, 90)] }] });
    const after = h.engine.snapshot().selectionBox as number[];
    const z = h.engine.camera.view.zoom;
    expect(after[0] - before[0]).toBeCloseTo(20 * z, 9);
    expect(after[1] - before[1]).toBeCloseTo(30 * z, 9);
  });
});

describe("board engine: background pictures", () => {
  const asset = (n: number): BackgroundAsset => ({ assetHash: `h${n}`, ext: "png", mime: "image/png", bytes: 1 });
  const pageWith = (n: number) => testLesson("white", {}).pages.map((p) => ({ ...p, backgroundAsset: asset(n) }));

  it("tries a failed picture again only after six others pushed it out", async () => {
    const loads: string[] = [];
    const h = createHarness(testLesson(), {
      loadBackground: async (a) => {
        loads.push(a.assetHash);
        return a.assetHash === "h0" ? null : ({} as CanvasImageSource);
      },
    });
    h.engine.attach(surfaces(), 800, 600, 1);
    const show = async (n: number) => {
      h.engine.replace({ ...h.engine.doc, pages: pageWith(n) });
      h.flushFrames();
      await Promise.resolve();
      await Promise.resolve();
      h.flushFrames();
    };
    await show(0);
    await show(0);
    expect(loads).toEqual(["h0"]);
    for (const n of [1, 2, 3, 4, 5, 6]) await show(n);
    expect([...h.engine.bgCache.keys()]).toEqual(["h1#0", "h2#0", "h3#0", "h4#0", "h5#0", "h6#0"]);
    await show(0);
    expect(loads.at(-1)).toBe("h0");
    expect(loads.filter((l) => l === "h0")).toHaveLength(2);
  });
});

describe("board engine: tools", () => {
  it.each([
    ["eraser", 0],
    ["select", 1],
    ["lasso", 1],
  ] as const)("switching to %s leaves %i selected", (tool, count) => {
    const doc = testLesson();
    const h = createHarness({ ...doc, pages: [{ ...doc.pages[0], strokes: [dot("a")] }] });
    h.engine.selection = { strokes: new Set(["a"]), shapes: new Set() };
    h.engine.setTool(tool);
    expect(h.engine.snapshot().selectionCount).toBe(count);
  });

  it("a tool change mid-drag ends the move step and clears a shape preview", () => {
    const h = createHarness();
    h.engine.setTool("select");
    h.engine.history.beginTransaction("move");
    h.engine.commit(addElement(h.engine.doc, "strokes", dot("a")));
    h.engine.wet = { ...h.engine.wet, shapePreview: { id: "x", kind: "rect", color: "#000", width: 1, points: [0, 0, 9, 9] } };
    h.engine.setTool("pen");
    expect(h.engine.history.txLabel).toBeNull();
    expect(h.engine.snapshot().canUndo).toBe(true);
    expect(h.engine.wet.shapePreview).toBeNull();
  });

  it("drops tool events without a listener", () => {
    const h = createHarness(testLesson(), { onEvent: undefined });
    h.engine.setTool("smart-pen");
    h.engine.pointerDown(h.ev(10, 10), h.rect);
    h.engine.pointerUp(h.ev(10, 10), h.rect);
    expect(h.engine.page.strokes).toHaveLength(1);
    expect(h.events).toEqual([]);
  });

  it("deletes the selection in one step", () => {
    const doc = testLesson();
    const h = createHarness({ ...doc, pages: [{ ...doc.pages[0], strokes: [dot("a"), dot("b")] }] });
    h.engine.selection = { strokes: new Set(["a"]), shapes: new Set() };
    h.engine.deleteSelection();
    expect(h.engine.page.strokes.map((s) => s.id)).toEqual(["b"]);
    expect(h.engine.snapshot()).toMatchObject({ selectionCount: 0, canUndo: true });
  });
});

describe("pointer input", () => {
  type Step = [op: "down" | "move" | "up", type: string, id: number, dt?: number];
  const run = (steps: Step[], mode: "auto" | "pen" | "both" | "touch" = "auto") => {
    const h = createHarness();
    h.engine.setInputMode(mode);
    let x = 100;
    for (const [op, type, id, dt] of steps) {
      h.advance(dt ?? 10);
      x += 10;
      const e = h.ev(x, 100, type, id);
      if (op === "down") h.engine.pointerDown(e, h.rect);
      else if (op === "move") h.engine.pointerMove(e, h.rect);
      else h.engine.pointerUp(e, h.rect);
    }
    return h;
  };

  it.each([
    ["a finger draws before any stylus in auto mode", [["down", "touch", 1], ["move", "touch", 1], ["up", "touch", 1]], "auto", 1, false],
    ["a finger pans once a stylus was seen", [["down", "pen", 9], ["up", "pen", 9], ["down", "touch", 1, 400], ["move", "touch", 1], ["up", "touch", 1]], "auto", 1, true],
    ["a finger 349 ms after the stylus is ignored", [["down", "pen", 9], ["up", "pen", 9], ["down", "touch", 1, 349], ["move", "touch", 1], ["up", "touch", 1]], "both", 1, false],
    ["a finger at 350 ms draws", [["down", "pen", 9], ["up", "pen", 9], ["down", "touch", 1, 350], ["move", "touch", 1], ["up", "touch", 1]], "both", 2, false],
    ["in touch mode a finger draws right after the stylus", [["down", "pen", 9], ["up", "pen", 9], ["down", "touch", 1, 1], ["up", "touch", 1]], "touch", 2, false],
    ["a finger pans in pen mode", [["down", "touch", 1], ["move", "touch", 1], ["up", "touch", 1]], "pen", 0, true],
    ["a mouse draws in pen mode", [["down", "mouse", 1], ["up", "mouse", 1]], "pen", 1, false],
    ["a stylus cancels a finger's stroke and draws its own", [["down", "touch", 1], ["move", "touch", 1], ["down", "pen", 9], ["move", "pen", 9], ["up", "pen", 9], ["up", "touch", 1]], "auto", 1, false],
    ["a second finger cancels the stroke and pinches", [["down", "touch", 1], ["move", "touch", 1], ["down", "touch", 2], ["move", "touch", 2], ["up", "touch", 2], ["up", "touch", 1]], "both", 0, true],
    ["a second pointer while one draws is not passed on", [["down", "mouse", 1], ["down", "pen", 9], ["up", "pen", 9], ["up", "mouse", 1]], "both", 1, false],
    ["a stylus pressed during a pinch is freed, the next stroke draws alone", [["down", "touch", 1], ["down", "touch", 2], ["down", "pen", 9], ["move", "pen", 9], ["up", "pen", 9], ["up", "touch", 1], ["up", "touch", 2], ["down", "mouse", 7], ["move", "mouse", 7], ["up", "mouse", 7]], "both", 1, false],
    ["a mouse pressed during a pinch is freed, the next stroke draws alone", [["down", "touch", 1], ["down", "touch", 2], ["down", "mouse", 8], ["up", "mouse", 8], ["up", "touch", 1], ["up", "touch", 2], ["down", "mouse", 7], ["move", "mouse", 7], ["up", "mouse", 7]], "both", 1, false],
  ] as const)("%s", (_name, steps, mode, strokes, moved) => {
    const h = run(steps as unknown as Step[], mode);
    expect(h.engine.page.strokes).toHaveLength(strokes);
    expect(h.engine.camera.view.panX !== 0).toBe(moved);
  });

  it("publishes nothing during a pinch and once when the last finger lifts", () => {
    const h = createHarness();
    h.engine.setInputMode("both");
    h.engine.pointerDown(h.ev(100, 100, "touch", 1), h.rect);
    h.engine.pointerDown(h.ev(200, 100, "touch", 2), h.rect);
    const before = h.ui.length;
    h.engine.pointerMove(h.ev(300, 100, "touch", 2), h.rect);
    h.engine.pointerMove(h.ev(50, 100, "touch", 1), h.rect);
    expect(h.ui.length).toBe(before);
    h.engine.pointerUp(h.ev(300, 100, "touch", 2), h.rect);
    expect(h.ui.length).toBe(before);
    h.engine.pointerCancel({ pointerId: 1, pointerType: "touch" });
    expect(h.ui.length).toBe(before + 1);
    expect(h.ui.at(-1)?.zoom).toBeCloseTo(2.5, 9);
  });

  it("hands the camera of each frame to view watchers during a pinch, until they stop watching", () => {
    const h = createHarness();
    h.engine.setInputMode("both");
    const zooms: number[] = [];
    const stop = h.engine.watchView((view) => zooms.push(view.zoom));
    h.engine.pointerDown(h.ev(100, 100, "touch", 1), h.rect);
    h.engine.pointerDown(h.ev(200, 100, "touch", 2), h.rect);
    h.flushFrames();
    h.engine.pointerMove(h.ev(300, 100, "touch", 2), h.rect);
    h.flushFrames();
    expect(zooms.at(-1)).toBeCloseTo(2, 9);
    stop();
    h.engine.pointerMove(h.ev(50, 100, "touch", 1), h.rect);
    h.flushFrames();
    expect(zooms.at(-1)).toBeCloseTo(2, 9);
    expect(h.engine.camera.view.zoom).toBeCloseTo(2.5, 9);
  });

  it("passes every coalesced sample to the pen, in order", () => {
    const h = createHarness();
    h.engine.setTool("highlighter");
    h.engine.pointerDown(h.ev(0, 0), h.rect);
    const samples = [1, 2, 3, 4].map((x) => h.ev(x * 10, 0));
    h.engine.pointerMove(samples[3], h.rect, samples);
    h.engine.pointerUp(h.ev(40, 0), h.rect);
    expect(h.engine.page.strokes[0].points.filter((_, i) => i % 3 === 0)).toEqual([0, 10, 20, 30, 40]);
  });
});
