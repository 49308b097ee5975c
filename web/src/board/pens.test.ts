import { describe, expect, it } from "vitest";
import { createHarness } from "./harness";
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
});
