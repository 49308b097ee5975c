// The plane construction of a page: a list of stored objects where every
// derived object names the objects it is built from. Nothing computed is
// stored; the whole figure is resolved again, in list order, whenever it is
// needed, so dragging a free point carries everything built on it along.
import type { GeometryObject } from "../document/types";

export type GeoKind = GeometryObject["kind"];

export interface XY {
  x: number;
  y: number;
}

export type GeoShape =
  | { type: "point"; x: number; y: number; label: string }
  /** p + t·d for tMin ≤ t ≤ tMax: a segment, a ray or a whole line. */
  | { type: "line"; p: XY; d: XY; tMin: number; tMax: number }
  | { type: "circle"; cx: number; cy: number; r: number }
  | { type: "polygon"; pts: XY[] };

export type GeoLine = Extract<GeoShape, { type: "line" }>;
export type GeoCircle = Extract<GeoShape, { type: "circle" }>;
export type ResolvedGeometry = Map<string, GeoShape>;

export const EPS = 1e-9;
/** Slack on a parameter range, so a crossing at a segment's very end counts. */
export const RANGE_SLACK = 1e-7;
/** Relative distance from a circle under which a point counts as on it. */
export const ON_CIRCLE = 1e-6;

export type ConstructionMode =
  | "point"
  | "segment"
  | "line"
  | "ray"
  | "circle"
  | "polygon"
  | "midpoint"
  | "intersection"
  | "perpendicular"
  | "parallel"
  | "tangent";

export const MSG_PICK_CURVE = "Chọn một đoạn, tia, đường thẳng hoặc đường tròn.";
export const MSG_NO_CROSSING = "Hai đối tượng này không cắt nhau.";
export const MSG_PICK_LINE_FIRST = "Chọn trước một đoạn, tia hoặc đường thẳng.";
export const MSG_PICK_CIRCLE_FIRST = "Chọn trước một đường tròn.";
export const MSG_POINT_INSIDE = "Điểm nằm trong đường tròn nên không kẻ được tiếp tuyến.";

const SUBSCRIPT_DIGITS = "₀₁₂₃₄₅₆₇₈₉";
const LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Stored objects may come from an older file or from the assistant, so every
// field is read for what it is rather than trusted.
const ref = (o: GeometryObject, field: string): string | undefined => {
  const v = o[field];
  return typeof v === "string" ? v : undefined;
};
const num = (o: GeometryObject, field: string): number | undefined => {
  const v = o[field];
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
};
const labelOf = (o: GeometryObject): string => (typeof o.label === "string" ? o.label : "");
const refList = (o: GeometryObject, field: string): string[] => {
  const v = o[field];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
};

const cross = (a: XY, b: XY) => a.x * b.y - a.y * b.x;

export function dependencies_of(o: GeometryObject): string[] {
  const pick = (...fields: string[]) => fields.map((f) => ref(o, f)).filter((x): x is string => x !== undefined);
  switch (o.kind) {
    case "point":
      return [];
    case "midpoint":
    case "intersection":
    case "segment":
    case "line":
    case "ray":
      return pick("a", "b");
    case "circle":
      return pick("center", "through");
    case "polygon":
      return refList(o, "points");
    case "perpendicular":
    case "parallel":
      return pick("line", "through");
    case "tangent":
      return pick("circle", "from");
    default:
      return [];
  }
}

function lineThrough(p: XY, q: XY, tMin: number, tMax: number | "length"): GeoLine | undefined {
  const s = Math.hypot(q.x - p.x, q.y - p.y);
  if (!(s >= EPS)) return undefined;
  return { type: "line", p: { x: p.x, y: p.y }, d: { x: (q.x - p.x) / s, y: (q.y - p.y) / s }, tMin, tMax: tMax === "length" ? s : tMax };
}

function resolveOne(o: GeometryObject, shapes: ResolvedGeometry): GeoShape | undefined {
  const shapeOf = (field: string) => {
    const id = ref(o, field);
    return id === undefined ? undefined : shapes.get(id);
  };
  const pointOf = (field: string) => {
    const s = shapeOf(field);
    return s?.type === "point" ? s : undefined;
  };
  switch (o.kind) {
    case "point": {
      const x = num(o, "x");
      const y = num(o, "y");
      return x === undefined || y === undefined ? undefined : { type: "point", x, y, label: labelOf(o) };
    }
    case "midpoint": {
      const a = pointOf("a");
      const b = pointOf("b");
      return a && b ? { type: "point", x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, label: labelOf(o) } : undefined;
    }
    case "intersection": {
      const a = shapeOf("a");
      const b = shapeOf("b");
      if (!a || !b) return undefined;
      const hit = intersect_shapes(a, b)[num(o, "which") ?? -1];
      return hit ? { type: "point", x: hit.x, y: hit.y, label: labelOf(o) } : undefined;
    }
    case "segment":
    case "line":
    case "ray": {
      const a = pointOf("a");
      const b = pointOf("b");
      if (!a || !b) return undefined;
      return lineThrough(a, b, o.kind === "line" ? -Infinity : 0, o.kind === "segment" ? "length" : Infinity);
    }
    case "circle": {
      const c = pointOf("center");
      const t = pointOf("through");
      if (!c || !t) return undefined;
      const r = Math.hypot(t.x - c.x, t.y - c.y);
      return r > EPS ? { type: "circle", cx: c.x, cy: c.y, r } : undefined;
    }
    case "polygon": {
      const ids = refList(o, "points");
      const pts: XY[] = [];
      for (const id of ids) {
        const s = shapes.get(id);
        if (s?.type !== "point") return undefined;
        pts.push({ x: s.x, y: s.y });
      }
      return pts.length >= 3 ? { type: "polygon", pts } : undefined;
    }
    case "perpendicular":
    case "parallel": {
      const base = shapeOf("line");
      const p = pointOf("through");
      if (base?.type !== "line" || !p) return undefined;
      const d = o.kind === "parallel" ? base.d : { x: -base.d.y, y: base.d.x };
      return { type: "line", p: { x: p.x, y: p.y }, d: { x: d.x, y: d.y }, tMin: -Infinity, tMax: Infinity };
    }
    case "tangent": {
      const c = shapeOf("circle");
      const p = pointOf("from");
      if (c?.type !== "circle" || !p) return undefined;
      const t = tangent_points({ x: c.cx, y: c.cy }, c.r, p)[num(o, "which") ?? -1];
      if (!t) return undefined;
      if (Math.hypot(t.x - p.x, t.y - p.y) < EPS) {
        // From a point on the circle: the line at right angles to the radius.
        return lineThrough(p, { x: p.x - (p.y - c.cy), y: p.y + (p.x - c.cx) }, -Infinity, Infinity);
      }
      return lineThrough(p, t, -Infinity, Infinity);
    }
    default:
      return undefined;
  }
}

export function resolve_geometry(list: readonly GeometryObject[]): ResolvedGeometry {
  const shapes: ResolvedGeometry = new Map();
  for (const o of list) {
    const s = resolveOne(o, shapes);
    if (s) shapes.set(o.id, s);
  }
  return shapes;
}

export function add_geometry_object(list: readonly GeometryObject[], o: GeometryObject): GeometryObject[] {
  const ids = new Set(list.map((x) => x.id));
  if (ids.has(o.id) || dependencies_of(o).some((d) => !ids.has(d))) return list.slice();
  return [...list, o];
}

export function remove_with_dependents(list: readonly GeometryObject[], id: string): GeometryObject[] {
  const removed = new Set([id]);
  return list.filter((o) => {
    if (removed.has(o.id) || dependencies_of(o).some((d) => removed.has(d))) {
      removed.add(o.id);
      return false;
    }
    return true;
  });
}

export function move_free_point(list: readonly GeometryObject[], id: string, x: number, y: number): GeometryObject[] {
  return list.map((o) => (o.id === id && o.kind === "point" ? { ...o, x, y } : o));
}

export function set_geometry_hidden(list: readonly GeometryObject[], id: string, hidden: boolean): GeometryObject[] {
  return list.map((o) => (o.id === id ? { ...o, hidden } : o));
}

const subscript = (n: number) => (n === 0 ? "" : String(n).replace(/\d/g, (d) => SUBSCRIPT_DIGITS[Number(d)]));

export function next_point_label(list: readonly GeometryObject[]): string {
  const used = new Set(list.flatMap((o) => (typeof o.label === "string" ? [o.label] : [])));
  // There are fewer labels in use than candidates, so this ends.
  for (let n = 0; ; n++) {
    for (const letter of LETTERS) {
      const candidate = letter + subscript(n);
      if (!used.has(candidate)) return candidate;
    }
  }
}

function withinRange(t: number, line: GeoLine): boolean {
  return t >= line.tMin - RANGE_SLACK && t <= line.tMax + RANGE_SLACK;
}

function lineWithCircle(l: GeoLine, c: GeoCircle): (XY | null)[] {
  const w = { x: l.p.x - c.cx, y: l.p.y - c.cy };
  const b = w.x * l.d.x + w.y * l.d.y;
  const q = w.x * w.x + w.y * w.y - c.r * c.r;
  const disc = b * b - q;
  if (disc < -EPS) return [];
  const s = Math.sqrt(Math.max(0, disc));
  // Both slots stay, empty or not, so an intersection's `which` keeps naming
  // the same crossing when the other one leaves a segment.
  return [-b - s, -b + s].map((t) => (withinRange(t, l) ? { x: l.p.x + t * l.d.x, y: l.p.y + t * l.d.y } : null));
}

/** The crossings of two shapes; an empty slot keeps the place of a crossing that falls outside. */
export function intersect_shapes(a: GeoShape, b: GeoShape): (XY | null)[] {
  if (a.type === "line" && b.type === "line") {
    const c = cross(a.d, b.d);
    if (Math.abs(c) < EPS) return [];
    const w = { x: b.p.x - a.p.x, y: b.p.y - a.p.y };
    const s = cross(w, b.d) / c;
    const t = cross(w, a.d) / c;
    if (!withinRange(s, a) || !withinRange(t, b)) return [];
    return [{ x: a.p.x + s * a.d.x, y: a.p.y + s * a.d.y }];
  }
  if (a.type === "line" && b.type === "circle") return lineWithCircle(a, b);
  if (a.type === "circle" && b.type === "line") return lineWithCircle(b, a);
  if (a.type === "circle" && b.type === "circle") {
    const dx = b.cx - a.cx;
    const dy = b.cy - a.cy;
    const d = Math.hypot(dx, dy);
    if (d < EPS || d > a.r + b.r + EPS || d < Math.abs(a.r - b.r) - EPS) return [];
    const along = (a.r * a.r - b.r * b.r + d * d) / (2 * d);
    const h = Math.sqrt(Math.max(0, a.r * a.r - along * along));
    const mx = a.cx + (along * dx) / d;
    const my = a.cy + (along * dy) / d;
    return [
      { x: mx + (dy * h) / d, y: my - (dx * h) / d },
      { x: mx - (dy * h) / d, y: my + (dx * h) / d },
    ];
  }
  return [];
}

export function tangent_points(c: XY, r: number, p: XY): XY[] {
  const dist = Math.hypot(p.x - c.x, p.y - c.y);
  if (Math.abs(dist - r) <= ON_CIRCLE * Math.max(1, r)) return [{ x: p.x, y: p.y }];
  if (dist < r) return [];
  const phi = Math.atan2(p.y - c.y, p.x - c.x);
  const alpha = Math.acos(r / dist);
  return [phi + alpha, phi - alpha].map((angle) => ({ x: c.x + r * Math.cos(angle), y: c.y + r * Math.sin(angle) }));
}

function distanceToSegment(x: number, y: number, p: XY, d: XY, tMin: number, tMax: number): number {
  const t = Math.min(tMax, Math.max(tMin, (x - p.x) * d.x + (y - p.y) * d.y));
  return Math.hypot(x - (p.x + t * d.x), y - (p.y + t * d.y));
}

export function distance_to_shape(s: GeoShape, x: number, y: number): number {
  switch (s.type) {
    case "point":
      return Math.hypot(x - s.x, y - s.y);
    case "circle":
      return Math.abs(Math.hypot(x - s.cx, y - s.cy) - s.r);
    case "line":
      return distanceToSegment(x, y, s.p, s.d, s.tMin, s.tMax);
    case "polygon": {
      let best = Infinity;
      s.pts.forEach((a, i) => {
        const b = s.pts[(i + 1) % s.pts.length];
        const len = Math.hypot(b.x - a.x, b.y - a.y);
        const dist = len < EPS ? Math.hypot(x - a.x, y - a.y) : distanceToSegment(x, y, a, { x: (b.x - a.x) / len, y: (b.y - a.y) / len }, 0, len);
        best = Math.min(best, dist);
      });
      return best;
    }
  }
}

/** The object under a tap: points before anything else, then the nearest, then the earliest. */
export function pick_geometry_object(
  list: readonly GeometryObject[],
  shapes: ResolvedGeometry,
  x: number,
  y: number,
  tolerance: number,
): string | null {
  let best: { id: string; point: boolean; dist: number } | null = null;
  for (const o of list) {
    const s = shapes.get(o.id);
    if (!s || o.hidden === true) continue;
    const dist = distance_to_shape(s, x, y);
    if (!(dist <= tolerance)) continue;
    const point = s.type === "point";
    if (!best || (point && !best.point) || (point === best.point && dist < best.dist)) best = { id: o.id, point, dist };
  }
  return best?.id ?? null;
}

/** Where to draw a line-type shape: lines and rays reach across the page and no farther. */
export function line_extent(l: GeoLine, width: number, height: number): [XY, XY] {
  const t0 = (width / 2 - l.p.x) * l.d.x + (height / 2 - l.p.y) * l.d.y;
  const reach = Math.hypot(width, height);
  const at = (t: number) => ({ x: l.p.x + t * l.d.x, y: l.p.y + t * l.d.y });
  return [at(Math.max(l.tMin, t0 - reach)), at(Math.min(l.tMax, t0 + reach))];
}

export interface ConstructionResult {
  objects: GeometryObject[];
  pending: string[];
  created: string[];
  error: string | null;
}

export function construction_step(
  list: readonly GeometryObject[],
  mode: ConstructionMode,
  pending: readonly string[],
  hit: string | null,
  tap: XY,
  newId: (prefix: string) => string,
): ConstructionResult {
  let objects = list.slice();
  const created: string[] = [];
  const shapeOf = (id: string | null | undefined) => (id == null ? undefined : resolve_geometry(objects).get(id));
  const add = (o: GeometryObject): boolean => {
    const next = add_geometry_object(objects, o);
    if (next.length === objects.length) return false;
    objects = next;
    created.push(o.id);
    return true;
  };
  const takePoint = (): string => {
    if (hit !== null && shapeOf(hit)?.type === "point") return hit;
    const point: GeometryObject = { id: newId("geo"), kind: "point", x: tap.x, y: tap.y, label: next_point_label(objects) };
    add(point);
    return point.id;
  };
  const done = (nextPending: string[], error: string | null = null): ConstructionResult => ({ objects, pending: nextPending, created, error });
  const first = pending[0];

  switch (mode) {
    case "point":
      takePoint();
      return done([]);
    case "segment":
    case "line":
    case "ray":
    case "circle":
    case "midpoint": {
      const m = takePoint();
      if (first === undefined || first === m) return done([m]);
      if (mode === "circle") add({ id: newId("geo"), kind: "circle", center: first, through: m });
      else if (mode === "midpoint") add({ id: newId("geo"), kind: "midpoint", a: first, b: m, label: next_point_label(objects) });
      else add({ id: newId("geo"), kind: mode, a: first, b: m });
      return done([]);
    }
    case "polygon": {
      const m = takePoint();
      if (pending.length >= 3 && m === first) {
        add({ id: newId("geo"), kind: "polygon", points: [...pending] });
        return done([]);
      }
      if (pending.includes(m)) return done([...pending]);
      return done([...pending, m]);
    }
    case "intersection": {
      const target = shapeOf(hit);
      if (hit === null || (target?.type !== "line" && target?.type !== "circle")) return done([...pending], MSG_PICK_CURVE);
      if (first === undefined || first === hit) return done([hit]);
      const other = shapeOf(first);
      const slots = other ? intersect_shapes(other, target) : [];
      if (!slots.some((p) => p !== null)) return done([], MSG_NO_CROSSING);
      slots.forEach((p, which) => {
        if (p) add({ id: newId("geo"), kind: "intersection", a: first, b: hit, which, label: next_point_label(objects) });
      });
      return done([]);
    }
    case "perpendicular":
    case "parallel": {
      if (first === undefined) {
        return hit !== null && shapeOf(hit)?.type === "line" ? done([hit]) : done([], MSG_PICK_LINE_FIRST);
      }
      const m = takePoint();
      add({ id: newId("geo"), kind: mode, line: first, through: m });
      return done([]);
    }
    case "tangent": {
      if (first === undefined) {
        return hit !== null && shapeOf(hit)?.type === "circle" ? done([hit]) : done([], MSG_PICK_CIRCLE_FIRST);
      }
      const m = takePoint();
      let drawn = 0;
      for (const which of [0, 1]) {
        const tangent: GeometryObject = { id: newId("geo"), kind: "tangent", circle: first, from: m, which };
        const trial = add_geometry_object(objects, tangent);
        if (resolve_geometry(trial).has(tangent.id) && add(tangent)) drawn++;
      }
      return done([], drawn === 0 ? MSG_POINT_INSIDE : null);
    }
  }
}

export const GEOMETRY_KIND_NAMES: Record<GeoKind, string> = {
  point: "Điểm",
  midpoint: "Trung điểm",
  intersection: "Giao điểm",
  segment: "Đoạn",
  line: "Đường thẳng",
  ray: "Tia",
  circle: "Đường tròn",
  polygon: "Đa giác",
  perpendicular: "Đường vuông góc",
  parallel: "Đường song song",
  tangent: "Tiếp tuyến",
};

/** The name the teacher reads in the object list, such as "Đoạn AB". */
export function describe_geometry_object(o: GeometryObject, list: readonly GeometryObject[]): string {
  const labelFor = (id: string | undefined) => {
    const target = id === undefined ? undefined : list.find((x) => x.id === id);
    const label = target ? labelOf(target) : "";
    return label === "" ? "?" : label;
  };
  const name = GEOMETRY_KIND_NAMES[o.kind] ?? String(o.kind);
  switch (o.kind) {
    case "point":
    case "midpoint":
    case "intersection":
      return `${name} ${labelOf(o) || "?"}`;
    case "segment":
    case "line":
    case "ray":
      return `${name} ${labelFor(ref(o, "a"))}${labelFor(ref(o, "b"))}`;
    case "circle":
      return `Đường tròn tâm ${labelFor(ref(o, "center"))} qua ${labelFor(ref(o, "through"))}`;
    case "polygon":
      return `Đa giác ${refList(o, "points").map(labelFor).join("")}`;
    case "perpendicular":
    case "parallel":
      return `${name} qua ${labelFor(ref(o, "through"))}`;
    case "tangent":
      return `Tiếp tuyến từ ${labelFor(ref(o, "from"))}`;
    default:
      return name;
  }
}
