// Graph frames and variation tables become one drawing list, the math layout,
// which the board shows as SVG and the page export paints on a canvas.
import type { GraphFrame, GraphFunction, VarTable } from "../document/types";
import { analyse_variation, find_extrema, nice_step, sample_curve, scan_function, type Fn, type View } from "./analysis";
import { compile_expression, ExprError, format_number, format_rounded, INVALID_EXPRESSION, parse_expression } from "./expr";

export type LineTone = "grid" | "axis" | "rule" | "arrow";
export type TextTone = "tick" | "label" | "value" | "head";
export type Anchor = "start" | "middle" | "end";

export interface MathLayout {
  width: number;
  height: number;
  lines: { x1: number; y1: number; x2: number; y2: number; tone: LineTone }[];
  texts: { x: number; y: number; text: string; anchor: Anchor; tone: TextTone }[];
  curves: { pts: { x: number; y: number }[]; color: string }[];
  dots: { x: number; y: number; color: string; label: string }[];
  errors: { id: string; message: string }[];
}

type IdFn = (prefix: string) => string;

export const LINE_TONES: Record<LineTone, { color: string; width: number }> = {
  grid: { color: "#e2e8f0", width: 1 },
  axis: { color: "#334155", width: 1.4 },
  rule: { color: "#334155", width: 1 },
  arrow: { color: "#334155", width: 1.4 },
};

export const TEXT_FONTS: Record<TextTone, string> = {
  tick: '11px -apple-system, "Segoe UI", sans-serif',
  label: 'italic 14px "Times New Roman", serif',
  value: '14px "Times New Roman", serif',
  head: 'italic bold 15px "Times New Roman", serif',
};

export const FUNCTION_COLORS = ["#2563eb", "#dc2626", "#16a34a", "#9333ea", "#ea580c", "#0891b2"];
export const DEFAULT_GRAPH_EXPR = "x^2 - 2x - 3";
export const ZOOM_IN = 0.7;
export const ZOOM_OUT = 1 / 0.7;

export function new_function_entry(expr: string, index: number, makeId: IdFn): GraphFunction {
  return { id: makeId("fn"), expr, color: FUNCTION_COLORS[index % FUNCTION_COLORS.length] };
}

export function new_graph_frame(at: { x: number; y: number }, makeId: IdFn, expr = DEFAULT_GRAPH_EXPR): GraphFrame {
  return {
    id: makeId("gr"),
    x: at.x,
    y: at.y,
    width: 520,
    height: 360,
    view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 },
    functions: [new_function_entry(expr, 0, makeId)],
  };
}

export function new_variation_table(at: { x: number; y: number }, expr: string, xMin: number, xMax: number, makeId: IdFn): VarTable {
  return { id: makeId("bt"), x: at.x, y: at.y, width: 520, expr, xMin, xMax };
}

export function zoom_view(v: View, factor: number): View {
  const cx = (v.xMin + v.xMax) / 2;
  const cy = (v.yMin + v.yMax) / 2;
  const clamp = (h: number) => Math.min(1e6, Math.max(1e-6, h * factor));
  const hx = clamp((v.xMax - v.xMin) / 2);
  const hy = clamp((v.yMax - v.yMin) / 2);
  return { xMin: cx - hx, xMax: cx + hx, yMin: cy - hy, yMax: cy + hy };
}

export function pan_view(v: View, dx: number, dy: number, width: number, height: number): View {
  const sx = (dx / width) * (v.xMax - v.xMin);
  const sy = (dy / height) * (v.yMax - v.yMin);
  return { xMin: v.xMin - sx, xMax: v.xMax - sx, yMin: v.yMin + sy, yMax: v.yMax + sy };
}

export function compile_graph_expression(text: string): { f: Fn } | { error: string } {
  try {
    return { f: compile_expression(parse_expression(text.replace(/^\s*y\s*=/i, ""))) };
  } catch (e) {
    return { error: e instanceof ExprError ? e.message : INVALID_EXPRESSION };
  }
}

export function arrow_head(x1: number, y1: number, x2: number, y2: number, r = 7): [number, number][] {
  const t = Math.atan2(y2 - y1, x2 - x1);
  return [
    [x2 - r * Math.cos(t - 0.4), y2 - r * Math.sin(t - 0.4)],
    [x2, y2],
    [x2 - r * Math.cos(t + 0.4), y2 - r * Math.sin(t + 0.4)],
  ];
}

function emptyLayout(width: number, height: number): MathLayout {
  return { width, height, lines: [], texts: [], curves: [], dots: [], errors: [] };
}

export function build_graph_layout(item: GraphFrame): MathLayout {
  const { width: W, height: H, view: v } = item;
  const out = emptyLayout(W, H);
  const sx = (x: number) => ((x - v.xMin) / (v.xMax - v.xMin)) * W;
  const sy = (y: number) => H - ((y - v.yMin) / (v.yMax - v.yMin)) * H;
  const stepX = nice_step(v.xMax - v.xMin, Math.max(4, Math.round(W / 70)));
  const stepY = nice_step(v.yMax - v.yMin, Math.max(4, Math.round(H / 60)));
  const ax = Math.min(W, Math.max(0, sx(0)));
  const ay = Math.min(H, Math.max(0, sy(0)));

  const start = Math.ceil(v.xMin / stepX) * stepX;
  for (let i = 0; i < 200; i++) {
    const value = start + i * stepX;
    if (value > v.xMax + stepX * 1e-6) break;
    const px = sx(value);
    out.lines.push({ x1: px, y1: 0, x2: px, y2: H, tone: "grid" });
    if (Math.abs(value) > stepX / 2) {
      out.texts.push({ x: px, y: Math.min(H - 4, ay + 14), text: format_rounded(value), anchor: "middle", tone: "tick" });
    }
  }
  const startY = Math.ceil(v.yMin / stepY) * stepY;
  for (let i = 0; i < 200; i++) {
    const value = startY + i * stepY;
    if (value > v.yMax + stepY * 1e-6) break;
    const py = sy(value);
    out.lines.push({ x1: 0, y1: py, x2: W, y2: py, tone: "grid" });
    if (Math.abs(value) > stepY / 2) {
      out.texts.push({ x: Math.max(4, ax - 4), y: py + 4, text: format_rounded(value), anchor: ax - 4 < 20 ? "start" : "end", tone: "tick" });
    }
  }

  out.lines.push({ x1: 0, y1: ay, x2: W, y2: ay, tone: "axis" }, { x1: ax, y1: 0, x2: ax, y2: H, tone: "axis" });
  out.texts.push({ x: W - 6, y: ay - 6, text: "x", anchor: "end", tone: "label" });
  out.texts.push({ x: ax + 6, y: 12, text: "y", anchor: "start", tone: "label" });
  if (v.xMin < 0 && 0 < v.xMax && v.yMin < 0 && 0 < v.yMax) {
    out.texts.push({ x: ax - 4, y: ay + 14, text: "O", anchor: "end", tone: "label" });
  }

  for (const entry of item.functions) {
    if (entry.hidden || entry.expr.trim() === "") continue;
    const compiled = compile_graph_expression(entry.expr);
    if ("error" in compiled) {
      out.errors.push({ id: entry.id, message: compiled.error });
      continue;
    }
    const f = compiled.f;
    for (const run of sample_curve(f, v, Math.max(200, Math.round(W)))) {
      out.curves.push({ pts: run.map((p) => ({ x: sx(p.x), y: sy(p.y) })), color: entry.color });
    }
    const marks: { x: number; y: number; label: string }[] = [];
    for (const r of scan_function(f, v.xMin, v.xMax, 800).roots) marks.push({ x: r, y: 0, label: `(${format_rounded(r)}; 0)` });
    const f0 = f(0);
    if (Number.isFinite(f0)) marks.push({ x: 0, y: f0, label: `(0; ${format_rounded(f0)})` });
    for (const e of find_extrema(f, v.xMin, v.xMax)) {
      marks.push({ x: e.x, y: e.y, label: `${e.kind === "max" ? "CĐ" : "CT"} (${format_rounded(e.x)}; ${format_rounded(e.y)})` });
    }
    const kept: { x: number; y: number }[] = [];
    for (const m of marks) {
      if (m.x < v.xMin || m.x > v.xMax || m.y < v.yMin || m.y > v.yMax) continue;
      const px = sx(m.x);
      const py = sy(m.y);
      if (kept.some((k) => Math.hypot(k.x - px, k.y - py) < 2)) continue;
      kept.push({ x: px, y: py });
      out.dots.push({ x: px, y: py, color: entry.color, label: m.label });
    }
  }
  return out;
}

const HEAD_ROW = 32;
const SIGN_ROW = 32;
const VALUE_ROW = 96;
const FIRST_COLUMN = 56;
const SIDE_MARGIN = 44;
const TABLE_HEIGHT = HEAD_ROW + SIGN_ROW + VALUE_ROW;
const TOP = 84;
const BOT = 150;

function limitText(v: number): string {
  if (Number.isNaN(v)) return "";
  if (v === Infinity) return "+∞";
  if (v === -Infinity) return "−∞";
  return format_rounded(v);
}

export function build_variation_layout(item: VarTable): MathLayout {
  const W = item.width;
  const H = TABLE_HEIGHT;
  const out = emptyLayout(W, H);
  const rule = (x1: number, y1: number, x2: number, y2: number) => out.lines.push({ x1, y1, x2, y2, tone: "rule" });
  rule(0, 0, W, 0);
  rule(0, H, W, H);
  rule(0, 0, 0, H);
  rule(W, 0, W, H);
  rule(0, HEAD_ROW, W, HEAD_ROW);
  rule(0, HEAD_ROW + SIGN_ROW, W, HEAD_ROW + SIGN_ROW);
  rule(FIRST_COLUMN, 0, FIRST_COLUMN, H);
  const head = (text: string, y: number) => out.texts.push({ x: FIRST_COLUMN / 2, y, text, anchor: "middle", tone: "head" });
  head("x", 21);
  head("y'", 53);
  head("y", 117);

  const compiled = compile_graph_expression(item.expr);
  if ("error" in compiled) {
    out.errors.push({ id: item.id, message: compiled.error });
    return out;
  }
  const { points, signs } = analyse_variation(compiled.f, item.xMin, item.xMax);
  const n = points.length;
  const inner = W - FIRST_COLUMN - 2 * SIDE_MARGIN;
  const column = (k: number) => FIRST_COLUMN + SIDE_MARGIN + (k * inner) / Math.max(1, n - 1);
  const G = (inner / Math.max(1, n - 1)) * 0.4;
  const value = (x: number, y: number, text: string, anchor: Anchor = "middle") => out.texts.push({ x, y, text, anchor, tone: "value" });

  // Each point's arrow anchors: where an arrow arriving from the left ends, and where one leaving to the right starts.
  const leftAnchor: ({ x: number; y: number } | null)[] = [];
  const rightAnchor: ({ x: number; y: number } | null)[] = [];
  points.forEach((p, k) => {
    const px = column(k);
    const before = k > 0 ? signs[k - 1] : "none";
    const after = k < n - 1 ? signs[k] : "none";
    const levelLeft = before === "+" ? TOP : BOT;
    const levelRight = after === "+" ? BOT : TOP;
    const levelBoth = before === "+" || after === "-" ? TOP : BOT;
    value(px, 21, format_rounded(p.x));
    leftAnchor.push(null);
    rightAnchor.push(null);
    if (p.kind === "break") {
      rule(px - 2, HEAD_ROW, px - 2, H);
      rule(px + 2, HEAD_ROW, px + 2, H);
      const infinite = (v: number, finiteLevel: number) => (v === Infinity ? TOP : v === -Infinity ? BOT : finiteLevel);
      if (!Number.isNaN(p.left) && k > 0) {
        const text = limitText(p.left);
        const level = infinite(p.left, levelLeft);
        value(px - 6, level, text, "end");
        leftAnchor[k] = { x: px - Math.min(G, 7 * text.length + 12), y: level - 4 };
      }
      if (!Number.isNaN(p.right) && k < n - 1) {
        const text = limitText(p.right);
        const level = infinite(p.right, levelRight);
        value(px + 6, level, text, "start");
        rightAnchor[k] = { x: px + Math.min(G, 7 * text.length + 12), y: level - 4 };
      }
      return;
    }
    if (p.kind === "crit") value(px, 53, "0");
    const text = limitText(p.y);
    const level = k === 0 ? levelRight : k === n - 1 ? levelLeft : levelBoth;
    value(px, level, text);
    const pad = Math.min(G, 3.6 * text.length + 6);
    leftAnchor[k] = { x: px - pad, y: level - 4 };
    rightAnchor[k] = { x: px + pad, y: level - 4 };
  });

  signs.forEach((sign, k) => {
    value((column(k) + column(k + 1)) / 2, 53, sign === "+" ? "+" : sign === "-" ? "−" : "");
    const from = rightAnchor[k];
    const to = leftAnchor[k + 1];
    if (sign === "none" || from === null || to === null) return;
    let y1 = from.y;
    let y2 = to.y;
    if (y1 === y2) {
      [y1, y2] = sign === "+" ? [BOT - 4, TOP - 4] : [TOP - 4, BOT - 4];
    } else if (sign === "+") {
      [y1, y2] = [Math.max(y1, y2), Math.min(y1, y2)];
    } else {
      [y1, y2] = [Math.min(y1, y2), Math.max(y1, y2)];
    }
    out.lines.push({ x1: from.x, y1, x2: to.x, y2, tone: "arrow" });
  });
  return out;
}

/** The header's interval, both bounds to two decimals with the decimal comma. */
export function variation_interval_text(item: VarTable): string {
  const two = (v: number) => format_number(Math.round(v * 100) / 100);
  return `[${two(item.xMin)}; ${two(item.xMax)}]`;
}
