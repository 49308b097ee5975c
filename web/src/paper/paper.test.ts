import { describe, expect, it } from "vitest";
import { recordingContext } from "../render/recording";
import { isDarkPaper, paperById, paperName, PAPERS } from "./catalogue";
import { drawPaper } from "./draw";

function strokedPath(calls: unknown[][], axis: "x" | "y") {
  // moveTo arguments of vertical (x) or horizontal (y) lines.
  return calls.map((a) => (axis === "x" ? a[0] : a[1]) as number);
}

describe("paper catalogue", () => {
  it("falls back to white for unknown ids and names in either language", () => {
    expect(paperById("music").id).toBe("white");
    expect(PAPERS.map((p) => paperName(p, "en")).slice(0, 4)).toEqual([
      "Blank White",
      "Wide Ruled",
      "College Ruled",
      "5 mm Square Grid",
    ]);
    expect(paperName(paperById("cornell"), "vi")).toBe("Ghi chú Cornell");
    expect(PAPERS.filter((p) => isDarkPaper(p.id)).map((p) => p.id)).toEqual(["blackboard"]);
  });
});

describe("paper drawing", () => {
  it("rules a wide-lined page with 21 lines and the margin", () => {
    const r = recordingContext();
    drawPaper(r.ctx, "lined_wide", 1280, 820);
    const moves = r.calls("moveTo");
    const rules = moves.filter((a) => a[0] === 0).map((a) => a[1]);
    expect(rules).toHaveLength(21);
    expect(rules[0]).toBe(72.5);
    expect(rules[20]).toBe(792.5);
    expect(moves.at(-1)).toEqual([96.5, 0]);
    expect(r.calls("fillRect")[0]).toEqual([0, 0, 1280, 820]);
    expect(r.stateAt("fillRect", 0, "fillStyle")).toBe("#fffdf9");
    expect(r.stateAt("stroke", 1, "strokeStyle")).toBe("#f3b4b4");
  });

  it("draws 54 vertical and 35 horizontal grid lines, every fifth darker", () => {
    const r = recordingContext();
    drawPaper(r.ctx, "grid_5mm", 1280, 820);
    const moves = r.calls("moveTo");
    expect(moves).toHaveLength(54 + 35);
    expect(moves.slice(0, 54).every((a) => a[1] === 0)).toBe(true);
    expect(strokedPath(moves.slice(0, 54), "x").at(-1)).toBe(1272.5);
    expect(strokedPath(moves.slice(54), "y").at(-1)).toBe(816.5);
    expect([0, 1, 5].map((n) => r.stateAt("stroke", n, "strokeStyle"))).toEqual(["#cbd5e1", "#e8eef6", "#cbd5e1"]);
  });

  it("spaces 17 hour lines 46.25 apart from 06:00 to 22:00", () => {
    const r = recordingContext();
    drawPaper(r.ctx, "planner_daily", 1280, 820);
    const hours = r.calls("fillText").filter((a) => /:00$/.test(a[0] as string));
    expect(hours.map((a) => a[0])).toEqual(Array.from({ length: 17 }, (_, i) => `${String(6 + i).padStart(2, "0")}:00`));
    expect((hours[1][2] as number) - (hours[0][2] as number)).toBe(46.25);
  });

  it.each([
    ["en", ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]],
    ["vi", ["Thứ 2", "Thứ 3", "Thứ 4", "Thứ 5", "Thứ 6", "Thứ 7", "CN"]],
  ] as const)("labels the weekly columns in %s", (locale, days) => {
    const r = recordingContext();
    drawPaper(r.ctx, "planner_weekly", 1280, 820, locale);
    expect(r.calls("fillText").slice(1, 8).map((a) => a[0])).toEqual(days);
  });

  it("puts the axes through the page centre, between grid lines", () => {
    const r = recordingContext();
    drawPaper(r.ctx, "stem_axes", 1280, 820);
    const moves = r.calls("moveTo");
    expect(moves).toContainEqual([0, 410]);
    expect(moves).toContainEqual([640, 0]);
    expect(r.calls("fillText").map((a) => a[0])).toEqual(["x", "y", "O"]);
  });

  it("keeps the cornell cue column at 300 on a narrow page and skips labels without text support", () => {
    const r = recordingContext({ text: false });
    drawPaper(r.ctx, "cornell", 600, 820);
    expect(r.calls("moveTo")).toContainEqual([300, 84]);
    expect(r.calls("moveTo")[0]).toEqual([300, 114.5]);
    expect(r.calls("fillText")).toEqual([]);
  });

  it("draws an unknown paper as white and leaves dots off the edges", () => {
    const white = recordingContext();
    drawPaper(white.ctx, "music", 100, 100);
    expect(white.calls("fillRect")).toEqual([[0, 0, 100, 100]]);
    expect(white.stateAt("fillRect", 0, "fillStyle")).toBe("#ffffff");
    const dots = recordingContext();
    drawPaper(dots.ctx, "dots_5mm", 50, 49);
    expect(dots.calls("fillRect").slice(1)).toEqual([
      [22.75, 22.75, 2.5, 2.5],
      [22.75, 46.75, 2.5, 2.5],
      [46.75, 22.75, 2.5, 2.5],
      [46.75, 46.75, 2.5, 2.5],
    ]);
  });
});
