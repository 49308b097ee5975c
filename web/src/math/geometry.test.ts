import { describe, expect, it } from "vitest";
import type { GeometryObject } from "../document/types";
import {
  construction_step,
  describe_geometry_object,
  intersect_shapes,
  line_extent,
  move_free_point,
  next_point_label,
  pick_geometry_object,
  remove_with_dependents,
  resolve_geometry,
  set_geometry_hidden,
  tangent_points,
  type ConstructionMode,
  type GeoShape,
  type XY,
} from "./geometry";

const pt = (id: string, x: number, y: number, label = id.toUpperCase()): GeometryObject => ({ id, kind: "point", x, y, label });
const obj = (id: string, kind: GeometryObject["kind"], fields: Record<string, unknown>): GeometryObject => ({ id, kind, ...fields });

function idMaker(tag = "") {
  let n = 0;
  return (prefix: string) => `${prefix}_${tag}${++n}`;
}

/** Runs taps in one mode as the layer does: pick, step, keep the pending list. */
function tapAll(list: GeometryObject[], mode: ConstructionMode, taps: XY[], newId = idMaker()) {
  let objects = list;
  let pending: string[] = [];
  const errors: (string | null)[] = [];
  for (const tap of taps) {
    const hit = pick_geometry_object(objects, resolve_geometry(objects), tap.x, tap.y, 12);
    const step = construction_step(objects, mode, pending, hit, tap, newId);
    if (step.created.length > 0) objects = step.objects;
    pending = step.pending;
    errors.push(step.error);
  }
  return { objects, pending, errors };
}

const close = (p: XY | null | undefined, x: number, y: number) => {
  expect(p).toBeTruthy();
  expect(p!.x).toBeCloseTo(x, 6);
  expect(p!.y).toBeCloseTo(y, 6);
};

// A triangle with a midpoint, a circle through it and a tangent built on that:
// a chain five objects deep from the free points.
const chain: GeometryObject[] = [
  pt("a", 0, 0),
  pt("b", 200, 0),
  obj("ab", "segment", { a: "a", b: "b" }),
  obj("m", "midpoint", { a: "a", b: "b", label: "M" }),
  obj("c1", "circle", { center: "m", through: "b" }),
  pt("p", 100, 300, "P"),
  obj("t0", "tangent", { circle: "c1", from: "p", which: 0 }),
  obj("perp", "perpendicular", { line: "ab", through: "p" }),
  obj("x", "intersection", { a: "perp", b: "ab", which: 0, label: "H" }),
];

describe("resolving a construction", () => {
  it("recomputes every link of a dependency chain when a free point moves", () => {
    const before = resolve_geometry(chain);
    expect(before.get("m")).toMatchObject({ type: "point", x: 100, y: 0 });
    expect(before.get("c1")).toMatchObject({ type: "circle", cx: 100, cy: 0, r: 100 });
    close(before.get("x") as XY, 100, 0);

    const moved = resolve_geometry(move_free_point(chain, "b", 400, 0));
    expect(moved.get("ab")).toMatchObject({ type: "line", tMin: 0, tMax: 400 });
    expect(moved.get("m")).toMatchObject({ x: 200, y: 0 });
    expect(moved.get("c1")).toMatchObject({ cx: 200, r: 200 });
    // The foot of the perpendicular from P stays under P; the tangent touches the new circle.
    close(moved.get("x") as XY, 100, 0);
    const tangent = moved.get("t0") as Extract<GeoShape, { type: "line" }>;
    const toCentre = { x: 200 - tangent.p.x, y: 0 - tangent.p.y };
    const along = toCentre.x * tangent.d.x + toCentre.y * tangent.d.y;
    expect(Math.hypot(toCentre.x - along * tangent.d.x, toCentre.y - along * tangent.d.y)).toBeCloseTo(200, 6);
  });

  it("leaves everything built on a free point unresolved while it sits on another, and restores it after", () => {
    const onA = move_free_point(chain, "b", 0, 0);
    const shapes = resolve_geometry(onA);
    expect([...shapes.keys()].sort()).toEqual(["a", "b", "m", "p"]);
    const away = resolve_geometry(move_free_point(onA, "b", 250, 0));
    expect([...away.keys()].sort()).toEqual(chain.map((o) => o.id).sort());
  });

  it("leaves malformed or out-of-order objects unresolved instead of failing", () => {
    const list: GeometryObject[] = [
      obj("late", "segment", { a: "a", b: "b" }),
      pt("a", 0, 0),
      pt("b", 10, 0),
      obj("bad", "point", { x: "1", y: 2 }),
      obj("nan", "point", { x: NaN, y: 2 }),
      obj("noref", "segment", { a: 5, b: "b" }),
      obj("shape", "polygon", { points: "a,b" }),
      obj("two", "polygon", { points: ["a", "b"] }),
      obj("slot", "intersection", { a: "late", b: "b", which: 7 }),
      obj("kind", "spiral" as GeometryObject["kind"], { a: "a" }),
      obj("self", "midpoint", { a: "self", b: "a" }),
    ];
    expect([...resolve_geometry(list).keys()]).toEqual(["a", "b"]);
    expect(describe_geometry_object(list[5], list)).toBe("Đoạn ?B");
  });

  it("moves only free points", () => {
    expect(move_free_point(chain, "m", 5, 5)).toEqual(chain);
  });

  it("draws tangents from a point on, outside and inside a circle", () => {
    const circle = [pt("o", 0, 0), pt("r", 100, 0)];
    const cases: [string, XY, number, string | null][] = [
      ["on", { x: 0, y: 100 }, 1, null],
      ["outside", { x: 200, y: 0 }, 2, null],
      ["inside", { x: 30, y: 20 }, 0, "Điểm nằm trong đường tròn nên không kẻ được tiếp tuyến."],
    ];
    for (const [, from, lines, error] of cases) {
      const withCircle = [...circle, obj("c", "circle", { center: "o", through: "r" })];
      const pointAt = construction_step(withCircle, "tangent", [], "c", { x: 0, y: -100 }, idMaker());
      expect(pointAt.pending).toEqual(["c"]);
      const step = construction_step(withCircle, "tangent", ["c"], null, from, idMaker());
      expect(step.error).toBe(error);
      expect(step.pending).toEqual([]);
      const tangents = step.objects.filter((o) => o.kind === "tangent");
      expect(tangents).toHaveLength(lines);
      // The point tapped stays, even when no tangent could be drawn.
      expect(step.objects.filter((o) => o.kind === "point")).toHaveLength(3);
      expect(step.created).toHaveLength(1 + lines);
      const shapes = resolve_geometry(step.objects);
      for (const t of tangents) {
        const line = shapes.get(t.id) as Extract<GeoShape, { type: "line" }>;
        const along = -line.p.x * line.d.x - line.p.y * line.d.y;
        expect(Math.hypot(line.p.x + along * line.d.x, line.p.y + along * line.d.y)).toBeCloseTo(100, 6);
      }
    }
    expect(tangent_points({ x: 0, y: 0 }, 100, { x: 100 + 5e-5, y: 0 })).toEqual([{ x: 100 + 5e-5, y: 0 }]);
  });
});

describe("crossings", () => {
  const line = (p: XY, q: XY, kind: "segment" | "line" | "ray"): GeoShape => {
    const s = Math.hypot(q.x - p.x, q.y - p.y);
    return { type: "line", p, d: { x: (q.x - p.x) / s, y: (q.y - p.y) / s }, tMin: kind === "line" ? -Infinity : 0, tMax: kind === "segment" ? s : Infinity };
  };
  const circle = (cx: number, cy: number, r: number): GeoShape => ({ type: "circle", cx, cy, r });
  const cases: [string, GeoShape, GeoShape, (XY | null)[]][] = [
    ["two crossing lines", line({ x: 0, y: 0 }, { x: 1, y: 1 }, "line"), line({ x: 0, y: 2 }, { x: 2, y: 0 }, "line"), [{ x: 1, y: 1 }]],
    ["parallel lines", line({ x: 0, y: 0 }, { x: 1, y: 0 }, "line"), line({ x: 0, y: 1 }, { x: 1, y: 1 }, "line"), []],
    ["a line crossing only beyond a segment's end", line({ x: 0, y: 0 }, { x: 1, y: 0 }, "segment"), line({ x: 3, y: -1 }, { x: 3, y: 1 }, "line"), []],
    ["segments meeting at an end", line({ x: 0, y: 0 }, { x: 2, y: 0 }, "segment"), line({ x: 2, y: 0 }, { x: 2, y: 5 }, "segment"), [{ x: 2, y: 0 }]],
    ["a line through a circle", line({ x: -10, y: 0 }, { x: 10, y: 0 }, "line"), circle(0, 0, 5), [{ x: -5, y: 0 }, { x: 5, y: 0 }]],
    ["a segment ending inside a circle", line({ x: -10, y: 0 }, { x: 0, y: 0 }, "segment"), circle(0, 0, 5), [{ x: -5, y: 0 }, null]],
    ["a segment starting inside a circle", circle(0, 0, 5), line({ x: 0, y: 0 }, { x: 10, y: 0 }, "segment"), [null, { x: 5, y: 0 }]],
    ["a line missing a circle", line({ x: -10, y: 9 }, { x: 10, y: 9 }, "line"), circle(0, 0, 5), []],
    ["two crossing circles", circle(0, 0, 5), circle(8, 0, 5), [{ x: 4, y: -3 }, { x: 4, y: 3 }]],
    ["two touching circles", circle(0, 0, 5), circle(10, 0, 5), [{ x: 5, y: 0 }, { x: 5, y: 0 }]],
    ["one circle inside another", circle(0, 0, 5), circle(1, 0, 1), []],
    ["concentric circles", circle(0, 0, 5), circle(0, 0, 5), []],
    ["a polygon", { type: "polygon", pts: [{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 0, y: 5 }] }, line({ x: -9, y: 1 }, { x: 9, y: 1 }, "line"), []],
  ];
  it.each(cases)("%s", (_name, a, b, expected) => {
    const got = intersect_shapes(a, b);
    expect(got).toHaveLength(expected.length);
    expected.forEach((p, i) => (p === null ? expect(got[i]).toBeNull() : close(got[i], p.x, p.y)));
  });

  it("makes one intersection object per crossing, keeping its slot", () => {
    const base = [pt("a", -100, 0), pt("b", 0, 0), obj("s", "segment", { a: "a", b: "b" }), pt("o", 0, 0, "O"), pt("r", 50, 0, "R"), obj("c", "circle", { center: "o", through: "r" })];
    const step = construction_step(base, "intersection", ["s"], "c", { x: 0, y: 50 }, idMaker());
    expect(step.objects.slice(base.length)).toEqual([{ id: "geo_1", kind: "intersection", a: "s", b: "c", which: 0, label: "C" }]);
    close(resolve_geometry(step.objects).get("geo_1") as XY, -50, 0);

    const touching = [pt("a", 0, 0), pt("b", 5, 0), pt("c", 10, 0), pt("d", 15, 0), obj("k1", "circle", { center: "a", through: "b" }), obj("k2", "circle", { center: "c", through: "b" })];
    const both = construction_step(touching, "intersection", ["k1"], "k2", { x: 5, y: 0 }, idMaker());
    expect(both.created).toHaveLength(2);
    expect(both.objects.slice(-2).map((o) => [o.which, o.label])).toEqual([[0, "E"], [1, "F"]]);
  });

  it("explains a tap that cannot start or finish an intersection", () => {
    const base = [pt("a", 0, 0), pt("b", 10, 0), obj("s", "segment", { a: "a", b: "b" }), pt("c", 20, -5), pt("d", 20, 5), obj("l", "line", { a: "c", b: "d" })];
    const onPoint = construction_step(base, "intersection", ["s"], "a", { x: 0, y: 0 }, idMaker());
    expect([onPoint.error, onPoint.pending]).toEqual(["Chọn một đoạn, tia, đường thẳng hoặc đường tròn.", ["s"]]);
    const beyond = construction_step(base, "intersection", ["s"], "l", { x: 20, y: 0 }, idMaker());
    expect([beyond.error, beyond.pending, beyond.created]).toEqual(["Hai đối tượng này không cắt nhau.", [], []]);
  });
});

describe("construction steps", () => {
  it("draws segment AB from two taps on empty paper, then reuses a point tapped near", () => {
    const first = tapAll([], "segment", [{ x: 100, y: 100 }, { x: 300, y: 100 }]);
    expect(first.objects).toEqual([
      { id: "geo_1", kind: "point", x: 100, y: 100, label: "A" },
      { id: "geo_2", kind: "point", x: 300, y: 100, label: "B" },
      { id: "geo_3", kind: "segment", a: "geo_1", b: "geo_2" },
    ]);
    expect(first.pending).toEqual([]);
    const again = tapAll(first.objects, "segment", [{ x: 108, y: 106 }, { x: 300, y: 200 }], idMaker("n"));
    expect(again.objects.slice(3)).toEqual([
      { id: "geo_n1", kind: "point", x: 300, y: 200, label: "C" },
      { id: "geo_n2", kind: "segment", a: "geo_1", b: "geo_n1" },
    ]);
  });

  it("keeps one pending point when the same point is tapped twice", () => {
    const { objects, pending } = tapAll([pt("a", 0, 0)], "line", [{ x: 0, y: 0 }, { x: 2, y: 1 }]);
    expect([objects.length, pending]).toEqual([1, ["a"]]);
  });

  it("builds circles, midpoints, rays, parallels and perpendiculars from their taps", () => {
    const table: [ConstructionMode, Record<string, unknown>][] = [
      ["circle", { kind: "circle", center: "a", through: "b" }],
      ["midpoint", { kind: "midpoint", a: "a", b: "b", label: "C" }],
      ["ray", { kind: "ray", a: "a", b: "b" }],
    ];
    for (const [mode, expected] of table) {
      const { objects } = tapAll([pt("a", 0, 0), pt("b", 100, 0)], mode, [{ x: 0, y: 0 }, { x: 100, y: 0 }]);
      expect(objects.slice(2)).toEqual([{ id: "geo_1", ...expected }]);
    }
    const base = [pt("a", 0, 0), pt("b", 100, 0), obj("s", "segment", { a: "a", b: "b" })];
    for (const mode of ["parallel", "perpendicular"] as const) {
      const empty = construction_step(base, mode, [], null, { x: 50, y: 50 }, idMaker());
      expect([empty.error, empty.created]).toEqual(["Chọn trước một đoạn, tia hoặc đường thẳng.", []]);
      const { objects } = tapAll(base, mode, [{ x: 50, y: 0 }, { x: 50, y: 60 }]);
      expect(objects.slice(3)).toEqual([pt("geo_1", 50, 60, "C"), { id: "geo_2", kind: mode, line: "s", through: "geo_1" }]);
    }
    const circleFirst = construction_step(base, "tangent", [], "s", { x: 50, y: 0 }, idMaker());
    expect([circleFirst.error, circleFirst.pending]).toEqual(["Chọn trước một đường tròn.", []]);
  });

  it("closes a polygon only on its first vertex after three", () => {
    const corners = [{ x: 0, y: 0 }, { x: 200, y: 0 }, { x: 200, y: 200 }];
    const open = tapAll([], "polygon", [...corners, { x: 200, y: 0 }]);
    expect(open.pending).toEqual(["geo_1", "geo_2", "geo_3"]);
    expect(open.objects.some((o) => o.kind === "polygon")).toBe(false);
    const closed = tapAll([], "polygon", [...corners, { x: 1, y: 1 }]);
    expect(closed.pending).toEqual([]);
    expect(closed.objects.at(-1)).toEqual({ id: "geo_4", kind: "polygon", points: ["geo_1", "geo_2", "geo_3"] });
    const early = tapAll([], "polygon", [corners[0], corners[1], corners[0]]);
    expect(early.pending).toEqual(["geo_1", "geo_2"]);
  });

  it("adds only the tapped point when a pending id is not on this page", () => {
    const step = construction_step([pt("a", 0, 0)], "segment", ["elsewhere"], null, { x: 50, y: 50 }, idMaker());
    expect(step.objects.map((o) => o.kind)).toEqual(["point", "point"]);
    expect([step.created, step.pending]).toEqual([["geo_1"], []]);
  });
});

describe("removal, labels and picking", () => {
  it("removes an object with everything that depends on it, directly or not", () => {
    const table: [string, string[]][] = [
      ["a", ["b", "p"]],
      ["c1", ["a", "b", "ab", "m", "p", "perp", "x"]],
      ["perp", ["a", "b", "ab", "m", "c1", "p", "t0"]],
      ["p", ["a", "b", "ab", "m", "c1"]],
    ];
    for (const [id, kept] of table) expect(remove_with_dependents(chain, id).map((o) => o.id)).toEqual(kept);
  });

  it("labels points A to Z, then with subscripts, and frees a deleted point's label", () => {
    const letters = Array.from({ length: 26 }, (_, i) => pt(`p${i}`, i, 0, String.fromCharCode(65 + i)));
    expect(next_point_label([])).toBe("A");
    expect(next_point_label(letters)).toBe("A₁");
    expect(next_point_label([...letters, pt("q", 0, 0, "A₁"), obj("m", "midpoint", { a: "p0", b: "p1", label: "B₁" })])).toBe("C₁");
    expect(next_point_label(remove_with_dependents(letters, "p3"))).toBe("D");
    const many = Array.from({ length: 26 * 11 }, (_, i) => pt(`p${i}`, 0, 0, String.fromCharCode(65 + (i % 26)) + (i < 26 ? "" : String(Math.floor(i / 26)).replace(/\d/g, (d) => "₀₁₂₃₄₅₆₇₈₉"[Number(d)]))));
    expect(next_point_label(many)).toBe("A₁₁");
  });

  it("picks points first, then the nearest, then the earliest, skipping hidden objects", () => {
    const list = [pt("a", 0, 0), pt("b", 100, 0), obj("s", "segment", { a: "a", b: "b" }), obj("s2", "segment", { a: "a", b: "b" }), pt("c", 50, 10)];
    const shapes = resolve_geometry(list);
    expect(pick_geometry_object(list, shapes, 50, 2, 12)).toBe("c");
    expect(pick_geometry_object(list, shapes, 30, 2, 12)).toBe("s");
    expect(pick_geometry_object(list, shapes, 30, 40, 12)).toBeNull();
    const hidden = set_geometry_hidden(list, "c", true);
    expect(pick_geometry_object(hidden, resolve_geometry(hidden), 50, 2, 12)).toBe("s");
    // An object built on a hidden one still resolves.
    const base = set_geometry_hidden(list, "a", true);
    expect(resolve_geometry(base).has("s")).toBe(true);
  });

  it("reaches lines across the page and stops segments at their ends", () => {
    const shapes = resolve_geometry([pt("a", 100, 100), pt("b", 200, 100), obj("l", "line", { a: "a", b: "b" }), obj("s", "segment", { a: "a", b: "b" }), obj("r", "ray", { a: "a", b: "b" })]);
    const ends = (id: string) => line_extent(shapes.get(id) as Extract<GeoShape, { type: "line" }>, 1280, 820).map((p) => Math.round(p.x));
    const reach = Math.hypot(1280, 820);
    expect(ends("l")).toEqual([Math.round(640 - reach), Math.round(640 + reach)]);
    expect(ends("s")).toEqual([100, 200]);
    expect(ends("r")).toEqual([100, Math.round(640 + reach)]);
  });

  it("names objects by their points' labels", () => {
    const list = [
      pt("a", 0, 0),
      pt("b", 1, 0),
      pt("c", 0, 1),
      obj("s", "segment", { a: "a", b: "b" }),
      obj("k", "circle", { center: "a", through: "b" }),
      obj("g", "polygon", { points: ["a", "b", "c"] }),
      obj("q", "parallel", { line: "s", through: "c" }),
      obj("t", "tangent", { circle: "k", from: "c", which: 0 }),
      obj("gone", "ray", { a: "a", b: "nowhere" }),
      obj("i", "intersection", { a: "s", b: "k", which: 0, label: "I" }),
    ];
    expect(list.slice(3).map((o) => describe_geometry_object(o, list))).toEqual([
      "Đoạn AB",
      "Đường tròn tâm A qua B",
      "Đa giác ABC",
      "Đường song song qua C",
      "Tiếp tuyến từ C",
      "Tia A?",
      "Giao điểm I",
    ]);
  });
});
