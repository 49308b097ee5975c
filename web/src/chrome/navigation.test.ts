import { describe, expect, it } from "vitest";
import { testLesson } from "../board/harness";
import { buildInfiniteBoard, buildPage } from "../document/build";
import { buildOutline, rulerTicks, shorten, thumbnailPath, zoomInFrom, zoomOutFrom, zoomPercent, zoomPresets } from "./navigation";

describe("rulers", () => {
  it.each([
    [1, 1, 0.5],
    [0.25, 5, 2.5],
    [0.05, 10, 5],
  ])("at zoom %s the major step is %s cm with minor ticks every %s cm", (zoom, major, minor) => {
    const r = rulerTicks(800, zoom, 0, 1280);
    expect(r.majorStepCm).toBe(major);
    const cms = r.ticks.map((t) => t.cm);
    expect(cms[2] - cms[1]).toBeCloseTo(minor);
    expect(r.ticks.filter((t) => t.major).every((t) => t.label === String(Math.round(t.cm)))).toBe(true);
  });

  it("places ticks by zoom and pan and marks the page's extent", () => {
    const r = rulerTicks(200, 1, 50, 100);
    expect([r.pageStart, r.pageEnd]).toEqual([50, 150]);
    expect(r.ticks.find((t) => t.cm === 1)).toEqual({ pos: 90, cm: 1, major: true, label: "1" });
    expect(r.ticks.every((t) => t.pos >= -12 && t.pos <= 212)).toBe(true);
  });

  it("never gives more than 401 ticks", () => {
    expect(rulerTicks(1e7, 4, 0, 1280).ticks.length).toBeLessThanOrEqual(401);
  });
});

describe("thumbnails", () => {
  const pts = (n: number) => Array.from({ length: n }, (_, i) => [i, i * 2, 0.5]).flat();
  it.each([
    [0, ""],
    [1, "0,0"],
    [3, "0,0 1,2 2,4 2,4"],
  ])("a stroke of %i points", (n, path) => expect(thumbnailPath(pts(n))).toBe(path));

  it("samples every fifth point of a 100-point stroke and ends on the last", () => {
    const path = thumbnailPath(pts(100)).split(" ");
    expect(path.length).toBe(21);
    expect([path[1], path[19], path[20]]).toEqual(["5,10", "95,190", "99,198"]);
  });
});

describe("outline", () => {
  it("shortens texts to 56 characters", () => {
    expect(shorten("  a \n b  ")).toBe("a b");
    const long = shorten("x".repeat(60));
    expect([long.length, long.at(-1)]).toEqual([56, "…"]);
  });

  it("lists every page and its texts, formulas and widgets in order", () => {
    const doc = testLesson();
    const p1 = {
      ...doc.pages[0],
      name: "Trang 1",
      slideContent: { title: "Phân số", paragraphs: [] },
      texts: [{ id: "t1", x: 5, y: 6, width: 100, text: "Bài 1", color: "#000", fontSize: 16 }, { id: "t2", x: 0, y: 0, width: 1, text: "  ", color: "#000", fontSize: 16 }],
    };
    const p2 = {
      ...buildPage("Trang 2"),
      graphs: [{ id: "g", x: 1, y: 2, width: 1, height: 1, view: { xMin: 0, xMax: 1, yMin: 0, yMax: 1 }, functions: [{ id: "f", expr: "x^2", color: "#000" }, { id: "h", expr: "x", color: "#000", hidden: true }] }],
    };
    const entries = buildOutline({ ...doc, pages: [p1, p2] });
    expect(entries.map((e) => [e.kind, e.title, e.subtitle, e.pageNumber])).toEqual([
      ["page", "Trang 1: Phân số", "0 nét", 1],
      ["heading", "Bài 1", "Ô chữ", 1],
      ["page", "Trang 2", "0 nét", 2],
      ["widget", "Đồ thị: y=x^2", "Toán 2D", 2],
    ]);
  });

  it("is empty for a bare infinite board", () => {
    expect(buildOutline({ ...testLesson(), mode: "infinite", infiniteBoard: buildInfiniteBoard() })).toEqual([]);
  });
});

describe("zoom", () => {
  it.each([
    [0.3, 30, [30, 50, 75, 100, 125, 150, 200]],
    [0.1, 25, [25, 50, 75, 100, 125, 150, 200]],
    [1, 100, [50, 75, 100, 125, 150, 200]],
  ])("at %s the slider reads %s", (z, p, presets) => {
    expect([zoomPercent(z), zoomPresets(z)]).toEqual([p, presets]);
  });

  it.each([
    [3.8, 4],
    [1, 1.2],
    [5, 5],
  ])("zoom in from %s goes to %s", (z, to) => expect(zoomInFrom(z)).toBeCloseTo(to));

  it.each([
    [0.27, 0.25],
    [1.2, 1],
    [0.2, 0.2],
  ])("zoom out from %s goes to %s", (z, to) => expect(zoomOutFrom(z)).toBeCloseTo(to));
});
