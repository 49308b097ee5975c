import { describe, expect, it } from "vitest";
import type { VarTable } from "../document/types";
import { evaluate_into_history, answer_text, can_plot } from "./calculator";
import { build_graph_layout, build_variation_layout, compile_graph_expression, new_graph_frame, variation_interval_text, zoom_view } from "./layout";

let next = 0;
const makeId = (prefix: string) => `${prefix}${++next}`;

describe("graph layout", () => {
  it("marks the default parabola and labels the axes", () => {
    const layout = build_graph_layout(new_graph_frame({ x: 0, y: 0 }, makeId));
    expect(layout.dots.map((d) => d.label)).toEqual(["(−1; 0)", "(3; 0)", "(0; −3)", "CT (1; −4)"]);
    expect(layout.texts.filter((t) => t.tone === "label").map((t) => t.text)).toEqual(["x", "y", "O"]);
    const ticks = layout.texts.filter((t) => t.tone === "tick").map((t) => t.text);
    expect(ticks).toEqual(["−6", "−4", "−2", "2", "4", "6", "−4", "−2", "2", "4"]);
  });

  it("keeps the axes on the frame edge and drops O when the origin is out of view", () => {
    const frame = { ...new_graph_frame({ x: 0, y: 0 }, makeId), view: { xMin: 2, xMax: 8, yMin: 1, yMax: 5 } };
    const layout = build_graph_layout(frame);
    expect(layout.texts.some((t) => t.text === "O")).toBe(false);
    const axes = layout.lines.filter((l) => l.tone === "axis");
    expect(axes.map((l) => [l.y1, l.x1])).toEqual([[360, 0], [0, 0]]);
  });

  it("shows one dot for roots closer than two pixels", () => {
    const frame = { ...new_graph_frame({ x: 0, y: 0 }, makeId, "(x - 1)(x - 1.001)") };
    expect(build_graph_layout(frame).dots.filter((d) => d.label.endsWith("; 0)"))).toHaveLength(1);
  });

  it("reports a bad entry, draws the others and ignores hidden ones", () => {
    const frame = new_graph_frame({ x: 0, y: 0 }, makeId);
    frame.functions.push({ id: "bad", expr: "t + 1", color: "#000" }, { id: "off", expr: "((", color: "#000", hidden: true });
    const layout = build_graph_layout(frame);
    expect(layout.errors).toEqual([{ id: "bad", message: 'Không hiểu "t"' }]);
    expect(layout.curves.length).toBeGreaterThan(0);
  });

  it("drops a leading y =", () => {
    const compiled = compile_graph_expression(" Y = 2x + 1");
    expect("f" in compiled && compiled.f(2)).toBe(5);
  });

  it("zooms about the centre within bounds", () => {
    let view = { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 };
    for (let i = 0; i < 4; i++) view = zoom_view(view, 0.7);
    expect(view.xMin + view.xMax).toBeCloseTo(0, 12);
    for (let i = 0; i < 100; i++) view = zoom_view(view, 1 / 0.7);
    expect(view).toEqual({ xMin: -1e6, xMax: 1e6, yMin: -1e6, yMax: 1e6 });
  });
});

const table = (expr: string, xMin: number, xMax: number): VarTable => ({ id: "bt1", x: 0, y: 0, width: 520, expr, xMin, xMax });
const valueRow = (t: VarTable) =>
  build_variation_layout(t)
    .texts.filter((x) => x.tone === "value" && x.y > 64)
    .map((x) => [x.text, x.y === 84 ? "top" : "bot"]);

describe("variation layout", () => {
  it("lays out the parabola", () => {
    const layout = build_variation_layout(table("x^2 - 2x - 3", -6.5, 6.5));
    const head = layout.texts.filter((t) => t.tone === "value" && t.y === 21);
    expect(head.map((t) => [t.text, t.x])).toEqual([["−6,5", 100], ["1", 288], ["6,5", 476]]);
    expect(layout.texts.filter((t) => t.tone === "value" && t.y === 53).map((t) => t.text)).toEqual(["0", "−", "+"]);
    expect(valueRow(table("x^2 - 2x - 3", -6.5, 6.5))).toEqual([["52,25", "top"], ["−4", "bot"], ["26,25", "top"]]);
    const arrows = layout.lines.filter((l) => l.tone === "arrow");
    expect(arrows.map((a) => Math.sign(a.y2 - a.y1))).toEqual([1, -1]);
  });

  it("lays out 1/x with a double bar", () => {
    const layout = build_variation_layout(table("1/x", -6.5, 6.5));
    expect(valueRow(table("1/x", -6.5, 6.5))).toEqual([["−0,154", "top"], ["−∞", "bot"], ["+∞", "top"], ["0,154", "bot"]]);
    expect(layout.lines.filter((l) => l.tone === "rule" && l.y1 === 32 && l.y2 === 160).map((l) => l.x1)).toEqual([286, 290]);
    expect(layout.lines.filter((l) => l.tone === "arrow").map((a) => Math.sign(a.y2 - a.y1))).toEqual([1, 1]);
  });

  it("lays out sqrt from its domain edge", () => {
    expect(valueRow(table("sqrt(x)", -5, 5))).toEqual([["0", "bot"], ["2,236", "top"]]);
    const arrows = build_variation_layout(table("sqrt(x)", -5, 5)).lines.filter((l) => l.tone === "arrow");
    expect(arrows.map((a) => Math.sign(a.y2 - a.y1))).toEqual([-1]);
  });

  it("shows a constant as rising", () => {
    expect(valueRow(table("5", 0, 1))).toEqual([["5", "bot"], ["5", "top"]]);
  });

  it("puts a single point at 100", () => {
    const layout = build_variation_layout(table("x", 2, 2));
    expect(layout.texts.filter((t) => t.y === 21 && t.tone === "value").map((t) => t.x)).toEqual([100]);
    expect(layout.lines.some((l) => l.tone === "arrow")).toBe(false);
  });

  it("shows the interval and errors", () => {
    expect(variation_interval_text(table("x", -6.5, 6.5))).toBe("[−6,5; 6,5]");
    expect(build_variation_layout(table("t", 0, 1)).errors).toEqual([{ id: "bt1", message: 'Không hiểu "t"' }]);
  });
});

describe("calculator rules", () => {
  const calc = { id: "mt1", x: 0, y: 0, degrees: false, history: [] as { expr: string; result: string }[] };

  it.each([
    ["sin(30)", true, "0,5"],
    ["sin(30)", false, "−0,9880316241"],
    ["1/3", false, "0,3333333333"],
    ["0/0", false, "Không xác định"],
  ])("%s (degrees %s) gives %s", (input, degrees, result) => {
    expect(evaluate_into_history({ ...calc, degrees }, input)).toEqual({ history: [{ expr: input, result }] });
  });

  it("keeps the last ten results and offers only numbers as Ans", () => {
    let history = calc.history;
    for (let i = 1; i <= 11; i++) history = (evaluate_into_history({ ...calc, history }, `${i}`) as { history: typeof history }).history;
    expect(history.map((h) => h.expr)).toEqual(["2", "3", "4", "5", "6", "7", "8", "9", "10", "11"]);
    expect(answer_text({ ...calc, history })).toBe("11");
    expect(answer_text({ ...calc, history: [{ expr: "1/0", result: "+∞" }] })).toBeNull();
    expect(answer_text({ ...calc, history: [{ expr: "-1/0", result: "−∞" }] })).toBe("−∞");
    expect(evaluate_into_history(calc, "−∞")).toEqual({ error: 'Ký tự không hợp lệ "∞"' });
  });

  it("sends expressions with x to the graphs", () => {
    expect(evaluate_into_history(calc, "x+1")).toEqual({ error: "Biểu thức có biến x, hãy dùng Vẽ đồ thị" });
    expect(can_plot("x+1")).toBe(true);
    expect(can_plot("2+1")).toBe(false);
    expect(evaluate_into_history(calc, "  ")).toBeNull();
  });
});
