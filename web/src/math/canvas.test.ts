import { describe, expect, it } from "vitest";
import { recordingContext } from "../render/recording";
import { calculator_height } from "../document/calculatorSize";
import { draw_math_widgets } from "./canvas";

describe("math widgets in page export", () => {
  // As tall as the board draws it, its history up to the list's eight rows: what it hides there it hides here.
  it.each([
    [0, 316, []],
    [2, 346, ["2 = 2", "3 = 3"]],
    [10, 436, ["4 = 4", "5 = 5", "6 = 6", "7 = 7", "8 = 8", "9 = 9", "10 = 10", "11 = 11"]],
  ])("draws a calculator with %i results over the board's %i units, with its last results and its keys", (count, height, shown) => {
    const rec = recordingContext();
    const history = Array.from({ length: count }, (_, i) => ({ expr: `${i + 2}`, result: `${i + 2}` }));
    draw_math_widgets(rec.ctx, { graphs: [], varTables: [], calculators: [{ id: "mt1", x: 10, y: 20, degrees: false, history }] });
    expect(calculator_height(count)).toBe(height);
    expect(rec.calls("roundRect")[0]).toEqual([10.5, 20.5, 279, height - 1, 8]);
    expect(rec.stateAt("fill", 0, "fillStyle")).toBe("#ffffff");
    const texts = rec.calls("fillText").map((a) => a[0]);
    expect(texts.slice(0, 2 + shown.length)).toEqual(["Máy tính", "Rad", ...shown]);
    expect(texts).toEqual(expect.arrayContaining(["7", "sin", "√", "Ans", "=", "Chèn kết quả vào trang", "Vẽ đồ thị"]));
  });

  it("paints a graph frame and a variation table at their places", () => {
    const rec = recordingContext();
    draw_math_widgets(rec.ctx, {
      graphs: [{ id: "gr1", x: 5, y: 6, width: 520, height: 360, view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 }, functions: [{ id: "f", expr: "x^2 - 2x - 3", color: "#2563eb" }] }],
      varTables: [{ id: "bt1", x: 7, y: 8, width: 520, expr: "1/x", xMin: -6.5, xMax: 6.5 }],
      calculators: [],
    });
    expect(rec.calls("translate")).toEqual([[5, 6], [7, 8]]);
    expect(rec.calls("arc")).toHaveLength(4);
    const texts = rec.calls("fillText").map((a) => a[0]);
    expect(texts).toEqual(expect.arrayContaining(["O", "−∞", "+∞", "−0,154", "0,154"]));
  });
});
