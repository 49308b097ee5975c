import { describe, expect, it } from "vitest";
import type { Shape } from "../document/types";
import { createHarness, inkStroke, lessonWith } from "./harness";
import { lassoPick, moveSelection, pointInPolygon, selectionBounds } from "./selection";

const square = [0, 0, 100, 0, 100, 100, 0, 100];
const rectLoop = (x0: number, y0: number, x1: number, y1: number) => [x0, y0, x1, y0, x1, y1, x0, y1];
const rect = (id: string, points: number[]): Shape => ({ id, kind: "rect", color: "#000", width: 2, points });
/** A stroke of `n` points along y = 50, one unit apart from x = 0. */
const straight = (id: string, n = 100) => inkStroke(id, Array.from({ length: n }, (_, i) => [i, 50] as const));

describe("inside a polygon", () => {
  it.each([
    ["a point in the middle", 50, 50, square, true],
    ["a point to the right", 150, 50, square, false],
    ["a point of a two-corner polygon", 50, 0, [0, 0, 100, 0], false],
    ["a point in a loop wound twice", 50, 50, [...square, ...square], false],
    ["a point in the inner square of a figure eight", 50, 50, [0, 0, 100, 0, 100, 100, 0, 100, 0, 0, 40, 40, 60, 40, 60, 60, 40, 60, 40, 40], false],
  ])("%s", (_name, x, y, poly, inside) => {
    expect(pointInPolygon(x, y, poly)).toBe(inside);
  });
});

describe("lasso picking", () => {
  it.each([
    ["44 % of the points, middle outside", rectLoop(-1, 40, 43.5, 60), []],
    ["45 % of the points", rectLoop(-1, 40, 44.5, 60), ["a"]],
    ["all points", rectLoop(-10, 0, 200, 100), ["a"]],
    ["a loop of two points", [-10, 40, 200, 60], []],
    ["a loop beside the stroke", rectLoop(0, 200, 100, 300), []],
  ])("%s", (_name, poly, picked) => {
    expect(lassoPick([straight("a")], poly)).toEqual(picked);
  });

  it("picks a stroke whose mean lies inside even when few of its points do", () => {
    const ends = [...Array(10).fill([0, 50]), [50, 50], ...Array(10).fill([100, 50])];
    expect(lassoPick([inkStroke("u", ends)], rectLoop(40, 40, 60, 60))).toEqual(["u"]);
  });

  it("selects the strokes in the loop, never shapes, and reports the count", () => {
    const h = createHarness(lessonWith([straight("a"), inkStroke("b", [[400, 400], [420, 420]])], [rect("r", [10, 10, 90, 90])]));
    h.engine.setTool("lasso");
    h.drag([[-10, 0], [200, 0], [200, 100], [-10, 100]], false);
    expect(h.engine.wet.lasso).toEqual([-10, 0, 200, 0, 200, 100, -10, 100]);
    h.engine.pointerUp(h.ev(-10, 100), h.rect);
    expect(h.engine.wet.lasso).toBeNull();
    expect([...h.engine.selection.strokes]).toEqual(["a"]);
    expect(h.engine.selection.shapes.size).toBe(0);
    expect(h.events).toEqual([{ type: "lasso-done", count: 1 }]);
    expect(h.engine.snapshot().selectionCount).toBe(1);
  });

  it("a loop around shapes only gives an empty selection", () => {
    const h = createHarness(lessonWith([], [rect("r", [10, 10, 90, 90])]));
    h.engine.setTool("lasso");
    h.drag([[0, 0], [100, 0], [100, 100], [0, 100]]);
    expect(h.engine.snapshot().selectionCount).toBe(0);
    expect(h.events).toEqual([{ type: "lasso-done", count: 0 }]);
  });
});

describe("selection box and moving", () => {
  const doc = lessonWith([inkStroke("a", [[10, 20], [30, 40]], 8), inkStroke("b", [[500, 500]])], [rect("r", [50, 5, 60, 90])]);

  it("bounds the selected strokes' boxes and shapes' points, without widths", () => {
    expect(selectionBounds(doc.pages[0], { strokes: new Set(["a"]), shapes: new Set(["r"]) })).toEqual([10, 5, 60, 90]);
    expect(selectionBounds(doc.pages[0], { strokes: new Set(["gone"]), shapes: new Set() })).toBeNull();
  });

  it("moves selected strokes and shapes only", () => {
    const sel = { strokes: new Set(["a"]), shapes: new Set(["r"]) };
    expect(moveSelection(doc, sel, 0, 0)).toBe(doc);
    const page = moveSelection(doc, sel, 5, -5).pages[0];
    expect(page.strokes[0]).toMatchObject({ points: [15, 15, 0.5, 35, 35, 0.5], bbox: [15, 15, 35, 35] });
    expect(page.strokes[1]).toBe(doc.pages[0].strokes[1]);
    expect(page.shapes[0].points).toEqual([55, 0, 65, 85]);
  });

  it("a selection of ids not on the page changes nothing", () => {
    expect(moveSelection(doc, { strokes: new Set(["gone"]), shapes: new Set() }, 5, 5)).toBe(doc);
  });
});

describe("select tool", () => {
  const setup = () => {
    const h = createHarness(
      lessonWith([inkStroke("a", [[100, 100], [200, 100]]), inkStroke("b", [[100, 200], [200, 200]])], [rect("r", [80, 80, 220, 120])]),
    );
    h.engine.setTool("select");
    return h;
  };
  const selected = (h: ReturnType<typeof setup>) => [...h.engine.selection.strokes, ...h.engine.selection.shapes];

  it.each([
    ["a stroke lying over a shape", 150, 105, ["a"]],
    ["a shape alone", 215, 85, ["r"]],
    ["empty board", 600, 600, []],
  ])("touching %s selects %j", (_name, x, y, ids) => {
    const h = setup();
    h.engine.selection = { strokes: new Set(["b"]), shapes: new Set() };
    h.drag([[x, y]]);
    expect(selected(h)).toEqual(ids);
    expect(h.engine.history.undoStack).toHaveLength(0);
  });

  it("touching empty board starts no drag", () => {
    const h = setup();
    h.drag([[600, 600], [650, 650]]);
    expect(h.engine.history.txLabel).toBeNull();
    expect(h.engine.snapshot().canUndo).toBe(false);
  });

  it("pressing between selected strokes drags the whole selection as one undo step", () => {
    const h = setup();
    const before = h.engine.doc;
    h.engine.selection = { strokes: new Set(["a", "b"]), shapes: new Set() };
    h.drag([[150, 150], ...Array.from({ length: 10 }, (_, i) => [150 + (i + 1) * 5, 150] as const)]);
    expect(h.engine.page.strokes.map((s) => s.bbox)).toEqual([
      [150, 100, 250, 100],
      [150, 200, 250, 200],
    ]);
    expect(h.engine.page.shapes[0]).toBe(before.pages[0].shapes[0]);
    expect(h.engine.history.undoStack).toHaveLength(1);
    expect(h.engine.wet.selectionBox).toEqual([150, 100, 250, 200]);
    h.engine.undo();
    expect(h.engine.doc).toBe(before);
  });

  it("a press within 8 units of the box grabs it; further away picks anew", () => {
    const h = setup();
    h.engine.selection = { strokes: new Set(["b"]), shapes: new Set() };
    h.drag([[208, 200], [218, 200]]);
    expect(h.engine.page.strokes[1].bbox).toEqual([110, 200, 210, 200]);
    h.drag([[500, 500], [510, 500]]);
    expect(selected(h)).toEqual([]);
  });

  it("cancelling a drag puts the selection back", () => {
    const h = setup();
    const before = h.engine.doc;
    h.drag([[150, 100], [180, 130], [200, 150]], false);
    expect(h.engine.page.strokes[0].bbox).toEqual([150, 150, 250, 150]);
    h.engine.pointerCancel({ pointerId: 1, pointerType: "mouse" });
    expect(h.engine.doc).toBe(before);
    expect(h.engine.snapshot().canUndo).toBe(false);
  });

  it("a drag cut short by a tool change does not leave the next visit dragging", () => {
    const h = setup();
    h.drag([[150, 100], [160, 100]], false);
    h.engine.setTool("lasso");
    h.engine.setTool("select");
    h.drag([[600, 600], [620, 600], [640, 600]]);
    expect(h.engine.history.undoStack).toHaveLength(1);
  });
});
