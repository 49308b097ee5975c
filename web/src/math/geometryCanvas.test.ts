import { describe, expect, it } from "vitest";
import type { GeometryObject } from "../document/types";
import { recordingContext } from "../render/recording";
import { draw_geometry_canvas } from "./geometryCanvas";

const figure: GeometryObject[] = [
  { id: "a", kind: "point", x: 100, y: 100, label: "A", color: "#dc2626" },
  { id: "b", kind: "point", x: 300, y: 100, label: "B" },
  { id: "c", kind: "point", x: 200, y: 250, label: "C", hidden: true },
  { id: "tri", kind: "polygon", points: ["a", "b", "c"], color: "#16a34a" },
  { id: "k", kind: "circle", center: "a", through: "b" },
  { id: "m", kind: "midpoint", a: "a", b: "b", label: "M", color: "#dc2626" },
];

describe("the figure in page export", () => {
  it("draws outlines before points, polygons unfilled, and leaves hidden objects out", () => {
    const rec = recordingContext();
    draw_geometry_canvas(rec.ctx, figure, 1280, 820);
    const ops = rec.log.flatMap((e) => ("op" in e && ["stroke", "fill", "fillText", "closePath"].includes(e.op) ? [e.op] : []));
    expect(ops).toEqual(["closePath", "stroke", "stroke", "fill", "fillText", "fill", "fillText", "fill", "fillText"]);
    expect([0, 1].map((n) => rec.stateAt("stroke", n, "strokeStyle"))).toEqual(["#16a34a", "#1d4ed8"]);
    // A free point keeps its colour; derived points are always slate.
    expect([0, 1, 2].map((n) => rec.stateAt("fill", n, "fillStyle"))).toEqual(["#dc2626", "#0f172a", "#475569"]);
    expect(rec.calls("fillText")).toEqual([["A", 107, 93], ["B", 307, 93], ["M", 207, 93]]);
    expect(rec.stateAt("fillText", 0, "font")).toBe('italic 16px "Times New Roman", serif');
    expect(rec.calls("arc")[0]).toEqual([100, 100, 200, 0, 2 * Math.PI]);
  });

  it("draws nothing for an empty figure", () => {
    const rec = recordingContext();
    draw_geometry_canvas(rec.ctx, [], 1280, 820);
    expect(rec.log).toEqual([]);
  });
});
