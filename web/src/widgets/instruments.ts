// The arithmetic of the measuring instruments, apart from their views: scales,
// turning, the compass's limits and the shapes they stamp into the page.
import type { Shape } from "../document/types";
import { COMPASS_MAX_RADIUS, COMPASS_MIN_RADIUS, type StemKey, type WorkingStemTools } from "../document/stemTools";

export { COMPASS_MAX_RADIUS, COMPASS_MIN_RADIUS };

export const RULER_HEIGHT = 54;
export const RULER_SCALE_HEIGHT = 24;
export const TURN_STEP = 15;

export interface StampSpec {
  kind: "line" | "ellipse";
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
  width: number;
  layer: "overlay";
}

export interface Tick {
  x: number;
  length: number;
  label: string | null;
}

/** One tick every 10 px; every fifth is long, and numbered after the first. */
export function ruler_ticks(length: number): Tick[] {
  const count = Math.max(0, Math.floor(length / 10));
  return Array.from({ length: count }, (_, i) => ({
    x: i * 10,
    length: i % 5 === 0 ? 14 : 8,
    label: i % 5 === 0 && i > 0 ? String(i / 5) : null,
  }));
}

/** The angle a quarter of a right angle further on, kept in [0, 360). */
export function turned(angle: number): number {
  return (((angle + TURN_STEP) % 360) + 360) % 360;
}

export function clamp_compass_radius(radius: number): number {
  if (!Number.isFinite(radius)) return COMPASS_MIN_RADIUS;
  return Math.min(COMPASS_MAX_RADIUS, Math.max(COMPASS_MIN_RADIUS, radius));
}

/** Along the ruler's top edge, from its rotation centre, its whole length. */
export function ruler_line(ruler: { x: number; y: number; angle: number; length: number }, color: string, width: number): StampSpec {
  const a = (ruler.angle * Math.PI) / 180;
  return {
    kind: "line",
    x1: ruler.x,
    y1: ruler.y,
    x2: ruler.x + Math.cos(a) * ruler.length,
    y2: ruler.y + Math.sin(a) * ruler.length,
    color,
    width,
    layer: "overlay",
  };
}

export function compass_circle(compass: { x: number; y: number; radius: number }, color: string, width: number): StampSpec {
  const { x, y, radius } = compass;
  return { kind: "ellipse", x1: x - radius, y1: y - radius, x2: x + radius, y2: y + radius, color, width, layer: "overlay" };
}

export function stamped_shape(spec: StampSpec, newId: (prefix: string) => string): Shape {
  return {
    id: newId("sh"),
    kind: spec.kind,
    color: spec.color,
    width: spec.width,
    layer: spec.layer,
    points: [spec.x1, spec.y1, spec.x2, spec.y2],
  };
}

export interface Graduation {
  degrees: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  label: { text: string; x: number; y: number } | null;
}

/** Ticks every 10° from the rim inwards, 0° at the left end of the straight edge. */
export function protractor_graduation(radius: number): Graduation[] {
  const R = radius;
  const at = (r: number, d: number) => [R - r * Math.cos(d), R - r * Math.sin(d)] as const;
  return Array.from({ length: 19 }, (_, i) => {
    const h = i * 10;
    const d = (h * Math.PI) / 180;
    const major = h % 30 === 0;
    const [x1, y1] = at(R, d);
    const [x2, y2] = at(major ? R - 16 : R - 9, d);
    const [lx, ly] = at(R - 28, d);
    return { degrees: h, x1, y1, x2, y2, label: major ? { text: `${h}°`, x: lx, y: ly } : null };
  });
}

export function protractor_face_path(radius: number): string {
  const R = radius;
  return `M 0 ${R} A ${R} ${R} 0 0 1 ${2 * R} ${R} Z`;
}

/** Grid positions along one side, placed so that one passes through the middle. */
export function grid_positions(size: number, step: number): number[] {
  if (!(step > 0) || !(size > 0)) return [];
  const middle = Math.round(size / 2);
  const out: number[] = [];
  for (let v = middle % step; v < size; v += step) out.push(v);
  return out;
}

/** The working form with one instrument's fields changed. */
export function with_tool<K extends StemKey>(
  tools: WorkingStemTools,
  key: K,
  change: Partial<WorkingStemTools[K]>,
): WorkingStemTools {
  return { ...tools, [key]: { ...tools[key], ...change } };
}
