import { describe, expect, it } from "vitest";
import { recordingContext } from "../render/recording";
import { draw_math_widgets } from "./canvas";

describe("math widgets in page export", () => {
  it("draws a calculator as a card of its last six results", () => {
    const rec = recordingContext();
    const history = Array.from({ length: 10 }, (_, i) => ({ expr: `${i + 2}`, result: `${i + 2}` }));
    draw_math_widgets(rec.ctx, { graphs: [], varTables: [], calculators: [{ id: "mt1", x: 10, y: 20, degrees: false, history }] });
    expect(rec.calls("fillRect")).toEqual([[10, 20, 260, 28 + 20 * 6]]);
    expect(rec.calls("fillText").map((a) => a[0])).toEqual(["Máy tính", "6 = 6", "7 = 7", "8 = 8", "9 = 9", "10 = 10", "11 = 11"]);
    expect(rec.calls("fillText")[1]).toEqual(["6 = 6", 20, 60, 240]);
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
