// Pure geometry and text behind the rulers, the thumbnails, the outline and
// the zoom controls.
import type { LessonDocument, Page } from "../document/types";

export const UNITS_PER_CM = 40;
const MAJOR_STEPS_CM = [1, 2, 5, 10];
const MIN_MAJOR_PX = 36;
const MAX_TICK_SPAN = 400;
const EDGE_SLACK_PX = 12;

export interface Tick {
  pos: number;
  cm: number;
  major: boolean;
  label?: string;
}

export interface RulerTicks {
  pageStart: number;
  pageEnd: number;
  majorStepCm: number;
  ticks: Tick[];
}

const round2 = (n: number) => Math.round(n * 100) / 100;

export function rulerTicks(length: number, zoom: number, pan: number, pageSize: number): RulerTicks {
  const z = Math.max(0.1, zoom);
  const pxPerCm = UNITS_PER_CM * z;
  const major = MAJOR_STEPS_CM.find((c) => c * pxPerCm >= MIN_MAJOR_PX) ?? 10;
  const minor = major === 1 && pxPerCm >= 60 ? 0.5 : major / 2;
  const start = (0 - pan) / z;
  const end = (length - pan) / z;
  const first = Math.floor(start / (minor * UNITS_PER_CM)) - 1;
  const last = Math.min(Math.ceil(end / (minor * UNITS_PER_CM)) + 1, first + MAX_TICK_SPAN);
  const ticks: Tick[] = [];
  for (let k = first; k <= last; k++) {
    const cm = round2(k * minor);
    const pos = cm * pxPerCm + pan;
    if (pos < -EDGE_SLACK_PX || pos > length + EDGE_SLACK_PX) continue;
    const ratio = cm / major;
    const isMajor = Math.abs(ratio - Math.round(ratio)) < 1e-6;
    ticks.push(isMajor ? { pos, cm, major: true, label: String(Math.round(cm)) } : { pos, cm, major: false });
  }
  return { pageStart: pan, pageEnd: pan + pageSize * z, majorStepCm: major, ticks };
}

const THUMB_POINTS = 18;

/** A coarse polyline of a stroke's flat (x, y, pressure) points for a thumbnail. */
export function thumbnailPath(points: readonly number[]): string {
  const n = Math.floor(points.length / 3);
  if (n === 0) return "";
  const step = Math.max(1, Math.floor(n / THUMB_POINTS));
  const at = (i: number) => `${Math.round(points[i * 3])},${Math.round(points[i * 3 + 1])}`;
  const out: string[] = [];
  for (let i = 0; i < n; i += step) out.push(at(i));
  if (n > 1) out.push(at(n - 1));
  return out.join(" ");
}

export function pageItemCount(p: Page): number {
  return (
    p.texts.length +
    p.beautifiedItems.length +
    p.images.length +
    p.threeDItems.length +
    p.graphs.length +
    p.varTables.length +
    p.calculators.length
  );
}

export type OutlineKind = "page" | "heading" | "formula" | "widget";

export interface OutlineEntry {
  id: string;
  pageIndex: number;
  pageNumber: number;
  kind: OutlineKind;
  title: string;
  subtitle: string;
  x: number;
  y: number;
}

export function shorten(text: string, max = 56): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > max ? `${flat.slice(0, max - 1)}…` : flat;
}

function pageEntries(page: Page, pageIndex: number, withPageEntry: boolean): OutlineEntry[] {
  const out: OutlineEntry[] = [];
  const add = (id: string, kind: OutlineKind, title: string, subtitle: string, x: number, y: number) =>
    out.push({ id, pageIndex, pageNumber: pageIndex + 1, kind, title, subtitle, x, y });
  if (withPageEntry) {
    const slide = page.slideContent?.title.trim();
    const title = slide ? `${page.name}: ${shorten(slide, 42)}` : page.name;
    add(`page-${page.id}`, "page", title, `${page.strokes.length} nét`, page.width / 2, page.height / 2);
  }
  for (const t of page.texts) {
    const title = shorten(t.text);
    if (title) add(`text-${t.id}`, "heading", title, "Ô chữ", t.x, t.y);
  }
  for (const b of page.beautifiedItems) {
    const formula = b.isFormula;
    const title = shorten(formula && b.latex ? b.latex : b.text);
    if (title) add(`beautified-${b.id}`, formula ? "formula" : "heading", title, formula ? "Công thức" : "Chữ đẹp", b.x, b.y);
  }
  for (const g of page.graphs) {
    const fns = g.functions.filter((f) => !f.hidden && f.expr.trim() !== "").map((f) => `y=${f.expr}`);
    const title = fns.length > 0 ? shorten(`Đồ thị: ${fns.join(", ")}`) : "Khung đồ thị hàm số";
    add(`graph-${g.id}`, "widget", title, "Toán 2D", g.x, g.y);
  }
  for (const v of page.varTables) add(`vartable-${v.id}`, "widget", shorten(`Bảng biến thiên: y=${v.expr}`), "Giải tích", v.x, v.y);
  for (const f of page.threeDItems) add(`threed-${f.id}`, "widget", shorten(f.title) || "Mô hình 3D", "Không gian 3D", f.x, f.y);
  for (const w of page.webVideos) {
    const video = w.kind === "video";
    const title = shorten(w.title) || (video ? "Video nhúng" : "Trang web");
    add(`web-${w.id}`, "widget", title, video ? "Video" : "Web", w.x, w.y);
  }
  return out;
}

export function buildOutline(doc: LessonDocument): OutlineEntry[] {
  if (doc.mode === "infinite") return pageEntries(doc.infiniteBoard, 0, false);
  return doc.pages.flatMap((p, i) => pageEntries(p, i, true));
}

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 4;
const ZOOM_STEP = 1.2;
const PRESETS = [50, 75, 100, 125, 150, 200];

export function zoomPercent(zoom: number): number {
  return Math.min(400, Math.max(25, Math.round(zoom * 100)));
}

export function zoomPresets(zoom: number): number[] {
  return [...new Set([...PRESETS, zoomPercent(zoom)])].sort((a, b) => a - b);
}

/** One step in never zooms out, even from beyond the largest zoom a pinch can reach. */
export function zoomInFrom(z: number): number {
  return Math.max(z, Math.min(MAX_ZOOM, z * ZOOM_STEP));
}

/** One step out never zooms in, even from below the smallest zoom. */
export function zoomOutFrom(z: number): number {
  return Math.min(z, Math.max(MIN_ZOOM, z / ZOOM_STEP));
}
