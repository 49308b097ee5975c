import { describe, expect, it, vi } from "vitest";
import { createHarness, testLesson, type Harness } from "./harness";
import type { PointerLike } from "./pointerRouter";
import type { ToolId } from "./tools";

function draw(tool: ToolId, path: number[][], holdMs = 0) {
  const h = createHarness();
  h.engine.setTool(tool);
  h.drag(path, false);
  h.advance(holdMs);
  return h;
}
const lift = (h: ReturnType<typeof createHarness>, [x, y]: number[]) => h.engine.pointerUp(h.ev(x, y), h.rect);
const line = Array.from({ length: 21 }, (_, i) => [100 + i * 10, 200 + i]);

describe("pens", () => {
  it("a tap gives a one-point stroke drawn as a dot", () => {
    const h = draw("pen", [[50, 60]]);
    lift(h, [50, 60]);
    expect(h.engine.page.strokes).toEqual([
      expect.objectContaining({ tool: "pen", color: "#0f172a", width: 2.5, layer: "base", points: [50, 60, 0.5], bbox: [50, 60, 50, 60] }),
    ]);
  });

  it.each([
    ["pen", "line"],
    ["smart-pen", "line"],
    ["highlighter", null],
  ] as const)("holding the %s still after a straight line gives %s", (tool, kind) => {
    const h = draw(tool, line, 550);
    lift(h, line[20]);
    expect(h.engine.page.shapes.map((s) => s.kind)[0] ?? null).toBe(kind);
    expect(h.engine.page.strokes).toHaveLength(kind ? 0 : 1);
    expect(h.engine.history.undoStack).toHaveLength(1);
    expect(h.events.filter((e) => e.type === "straightened")).toHaveLength(kind ? 1 : 0);
  });

  it("replaces the live ink by the shape preview and ignores later moves", () => {
    const h = draw("pen", line, 550);
    expect(h.engine.wet.stroke).toBeNull();
    expect(h.engine.wet.shapePreview?.kind).toBe("line");
    h.engine.pointerMove(h.ev(0, 0), h.rect);
    lift(h, [0, 0]);
    expect(h.engine.page.shapes[0].points).toEqual([100, 200, 300, 220]);
    expect(h.engine.wet.shapePreview).toBeNull();
  });

  it.each([
    ["3 units do not restart the wait", 3, "line"],
    ["4 units restart it", 4, null],
  ])("while holding, moving %s", (_name, step, kind) => {
    const h = draw("pen", line, 300);
    h.engine.pointerMove(h.ev(300 + step, 220), h.rect);
    h.advance(250);
    expect(h.engine.wet.shapePreview?.kind ?? null).toBe(kind);
  });

  it("holding right after touching down recognises nothing until a movement of 4", () => {
    const h = draw("pen", [[10, 10]], 2_000);
    expect(h.engine.wet.shapePreview).toBeNull();
    expect(h.timers).toHaveLength(0);
    h.engine.pointerMove(h.ev(12, 10), h.rect);
    expect(h.timers).toHaveLength(0);
    h.engine.pointerMove(h.ev(14, 10), h.rect);
    expect(h.timers).toHaveLength(1);
  });

  it("the highlighter keeps its points; the pen stores fewer, smoothed ones", () => {
    const wavy = Array.from({ length: 90 }, (_, i) => [i * 0.5, 10 * Math.sin(i / 40)]);
    const hi = draw("highlighter", wavy);
    lift(hi, wavy[89]);
    const pen = draw("pen", wavy);
    lift(pen, wavy[89]);
    expect(hi.engine.page.strokes[0]).toMatchObject({ tool: "highlighter" });
    expect(hi.engine.page.strokes[0].points).toHaveLength(270);
    const smooth = pen.engine.page.strokes[0];
    expect(smooth.points.length).toBeLessThan(270);
    expect(smooth.points.slice(0, 3)).toEqual([0, 0, 0.5]);
  });

  it("the smart pen stores a pen stroke and reports it", () => {
    const h = draw("smart-pen", [[0, 0], [30, 40]]);
    lift(h, [30, 40]);
    const stroke = h.engine.page.strokes[0];
    expect(stroke.tool).toBe("pen");
    expect(h.events).toEqual([{ type: "smart-stroke", strokeId: stroke.id }]);
  });

  it("cancelling, or leaving the tool, adds nothing and stops the wait", () => {
    const h = draw("pen", line, 100);
    h.engine.setTool("eraser");
    h.advance(1_000);
    expect(h.engine.page.strokes).toHaveLength(0);
    expect(h.engine.wet.stroke).toBeNull();
    expect(h.timers).toHaveLength(0);
  });

  describe("the hold's timer", () => {
    it.each([
      ["a release", (h: Harness) => lift(h, line[20])],
      ["a cancel", (h: Harness) => h.engine.setTool("eraser")],
    ])("%s within the wait ends it: no timer is left to straighten anything later", (_name, end) => {
      const h = draw("pen", line, 300);
      end(h);
      expect(h.timers).toHaveLength(0);
      h.advance(1_000);
      expect(h.events.filter((e) => e.type === "straightened")).toEqual([]);
      expect(h.engine.wet.shapePreview).toBeNull();
    });

    it("a move that takes a busy page's shape back, still at the hold point, waits out the rest of the hold and straightens again", () => {
      const h = createHarness();
      h.engine.setTool("pen");
      const made = (point: readonly number[], stamp: number): PointerLike => ({ ...h.ev(point[0], point[1]), timeStamp: stamp });
      line.forEach((point, i) => (i ? h.engine.pointerMove : h.engine.pointerDown).call(h.engine, made(point, i * 8), h.rect));
      // The page's timer runs late, before a move made 10 ms after the last one reaches it.
      h.advance(2_000);
      expect(h.engine.wet.shapePreview?.kind).toBe("line");
      h.engine.pointerMove(made([line[20][0] + 1, line[20][1]], 20 * 8 + 10), h.rect);
      expect(h.engine.wet.shapePreview).toBeNull();
      h.advance(600);
      expect(h.engine.wet.shapePreview?.kind).toBe("line");
      expect(h.events.filter((e) => e.type === "straightened")).toHaveLength(2);
    });

    it("runs on the page's own timers when the board is given none", async () => {
      const h = createHarness(testLesson(), { timers: undefined });
      h.engine.setTool("pen");
      h.drag(line, false);
      await vi.waitFor(() => expect(h.engine.wet.shapePreview?.kind).toBe("line"));
      // The release, by the board's clock, made after the hold.
      h.advance(600);
      lift(h, line[20]);
      expect(h.engine.page.shapes.map((s) => s.kind)).toEqual(["line"]);
    });
  });

  // A busy page handles input late: its timers run when it gets to them,
  // and the moves made meanwhile come after, all at once. Each event carries
  // when it was made (8 ms apart here); the page's clock is held still while
  // it is busy and then jumps.
  describe("held still by the input's own time, not the page's", () => {
    const zigzag = Array.from({ length: 20 }, (_, i) => [310 + i * 10, i % 2 ? 260 : 180]);
    const made = (h: Harness, [x, y]: readonly number[], stamp: number): PointerLike => ({ ...h.ev(x, y), timeStamp: stamp });
    /** Presses at stamp 0 and moves along `path` 8 ms apart by the input's time, the page's clock jumping `busyMs` after move `busyAt`. */
    const drawBusy = (tool: ToolId, path: readonly (readonly number[])[], busyAt: number, busyMs: number, pauseAt = -1) => {
      const h = createHarness();
      h.engine.setTool(tool);
      let stamp = 0;
      h.engine.pointerDown(made(h, path[0], stamp), h.rect);
      path.slice(1).forEach((point, i) => {
        if (i === busyAt) h.advance(busyMs);
        stamp += i === pauseAt ? 600 : 8;
        h.engine.pointerMove(made(h, point, stamp), h.rect);
      });
      h.engine.pointerUp(made(h, path[path.length - 1], stamp), h.rect);
      return h;
    };

    it.each([
      ["the middle of a zigzag", [...line, ...zigzag], 20, 2_000],
      ["the middle of a line drawn on", [...line, ...line.map(([x, y]) => [x + 210, y + 20])], 20, 2_000],
      ["the last move before the release", [...line, ...zigzag], zigzag.length + 19, 700],
    ])("a page held busy in %s keeps every point made without a pause", (_name, path, busyAt, busyMs) => {
      const h = drawBusy("pen", path, busyAt, busyMs);
      expect(h.engine.page.shapes).toEqual([]);
      const points = h.engine.page.strokes[0]?.points ?? [];
      expect(Math.max(...points.filter((_, i) => i % 3 === 0))).toBeCloseTo(Math.max(...path.map(([x]) => x)), 0);
    });

    it("a pause in the input's time is a hold, though the page's timer had no time to run", () => {
      // The pen stops at the line's end for 600 ms, then the zigzag's moves come, all handled before any timer.
      const h = drawBusy("pen", [...line, ...zigzag], -1, 0, 19);
      expect(h.engine.page.shapes.map((s) => s.kind)).toEqual(["line"]);
      expect(h.engine.page.strokes).toEqual([]);
    });

    it("a release made within the wait stores the ink the busy page's timer had straightened", () => {
      const h = createHarness();
      h.engine.setTool("pen");
      line.forEach((point, i) => (i ? h.engine.pointerMove : h.engine.pointerDown).call(h.engine, made(h, point, i * 8), h.rect));
      h.advance(2_000);
      expect(h.engine.wet.shapePreview?.kind).toBe("line");
      h.engine.pointerUp(made(h, line[20], 20 * 8 + 100), h.rect);
      expect(h.engine.page.shapes).toEqual([]);
      expect(h.engine.page.strokes).toHaveLength(1);
    });
  });
});

