// Numeric study of a one-variable function, with no symbolic algebra: the
// marked points of a graph and the rows of a variation table come from here,
// so every step count and tolerance is fixed.

export type Fn = (x: number) => number;

export interface View {
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface ScanResult {
  roots: number[];
  poles: number[];
  domainEdges: number[];
}

export interface Extremum {
  x: number;
  y: number;
  kind: "max" | "min";
}

export type VariationPoint =
  | { kind: "end" | "crit"; x: number; y: number }
  | { kind: "break"; x: number; left: number; right: number };

export type GapSign = "+" | "-" | "none";

export interface VariationAnalysis {
  points: VariationPoint[];
  signs: GapSign[];
}

export function sample_curve(f: Fn, view: View, n = 600): Point[][] {
  const height = view.yMax - view.yMin;
  const dx = (view.xMax - view.xMin) / n;
  const low = view.yMin - 10 * height;
  const high = view.yMax + 10 * height;
  const runs: Point[][] = [];
  let run: Point[] = [];
  let prev: Point | null = null;
  const close = () => {
    if (run.length > 1) runs.push(run);
    run = [];
  };
  for (let i = 0; i <= n; i++) {
    const x = view.xMin + i * dx;
    const y = f(x);
    if (!Number.isFinite(y)) {
      close();
      prev = null;
      continue;
    }
    if (prev !== null && Math.abs(y - prev.y) > height) {
      // A jump taller than the view is a break unless the midpoint lies between its ends.
      const g = f((x + prev.x) / 2);
      const continuous = Number.isFinite(g) && g >= Math.min(y, prev.y) && g <= Math.max(y, prev.y);
      if (!continuous) close();
    }
    run.push({ x, y: Math.min(high, Math.max(low, y)) });
    prev = { x, y };
  }
  close();
  return runs;
}

export function numeric_derivative(f: Fn): Fn {
  return (x) => {
    const h = 1e-5 * Math.max(1, Math.abs(x));
    return (f(x + h) - f(x - h)) / (2 * h);
  };
}

export function bisect_root(f: Fn, a: number, b: number): number {
  let fa = f(a);
  for (let i = 0; i < 60; i++) {
    const m = (a + b) / 2;
    const fm = f(m);
    if (fm === 0) return m;
    if (Math.sign(fm) === Math.sign(fa)) {
      a = m;
      fa = fm;
    } else {
      b = m;
    }
  }
  return (a + b) / 2;
}

export function bisect_domain_edge(f: Fn, a: number, b: number): number {
  const e = Number.isFinite(f(a));
  for (let i = 0; i < 60; i++) {
    const m = (a + b) / 2;
    if (Number.isFinite(f(m)) === e) a = m;
    else b = m;
  }
  return (a + b) / 2;
}

export function dedupe_sorted(list: readonly number[], tol: number): number[] {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.filter((v, i) => i === 0 || v - sorted[i - 1] > tol);
}

export function scan_function(f: Fn, a: number, b: number, n = 2000): ScanResult {
  const s = (b - a) / n;
  const roots: number[] = [];
  const poles: number[] = [];
  const domainEdges: number[] = [];
  let px = a;
  let py = f(a);
  if (py === 0) roots.push(a);
  for (let i = 1; i <= n; i++) {
    const x = a + i * s;
    const y = f(x);
    const finiteBefore = Number.isFinite(py);
    const finiteNow = Number.isFinite(y);
    if (finiteBefore !== finiteNow) {
      domainEdges.push(bisect_domain_edge(f, px, x));
    } else if (finiteBefore && finiteNow) {
      if (y === 0) {
        roots.push(x);
      } else if (py !== 0 && Math.sign(py) !== Math.sign(y)) {
        const r = bisect_root(f, px, x);
        // A sign change through infinity, as 1/x at 0, is a pole and not a zero.
        if (Math.abs(f(r)) <= Math.max(Math.abs(py), Math.abs(y))) roots.push(r);
        else poles.push(r);
      }
    }
    px = x;
    py = y;
  }
  const tol = s / 4;
  return { roots: dedupe_sorted(roots, tol), poles: dedupe_sorted(poles, tol), domainEdges: dedupe_sorted(domainEdges, tol) };
}

export function find_extrema(f: Fn, a: number, b: number): Extremum[] {
  const d = numeric_derivative(f);
  const out: Extremum[] = [];
  for (const c of scan_function(d, a, b).roots) {
    const y = f(c);
    if (!Number.isFinite(y)) continue;
    const delta = Math.max(1e-4, Math.abs(c) * 1e-4);
    const before = d(c - delta);
    const after = d(c + delta);
    if (before > 0 && after < 0) out.push({ x: c, y, kind: "max" });
    else if (before < 0 && after > 0) out.push({ x: c, y, kind: "min" });
  }
  return out;
}

export function one_sided_limit(f: Fn, x0: number, dir: -1 | 1, distance: number): number {
  const far = f(x0 + dir * distance);
  const mid = f(x0 + dir * distance * 0.001);
  const near = f(x0 + dir * distance * 1e-6);
  if (Number.isNaN(near)) return Number.isFinite(mid) ? mid : NaN;
  if (!Number.isFinite(near)) return near;
  const g1 = Math.abs(mid) - Math.abs(far);
  const g2 = Math.abs(near) - Math.abs(mid);
  if (g1 > 0 && g2 >= 0.9 * g1 && Math.abs(near) > 5) return near > 0 ? Infinity : -Infinity;
  return near;
}

export function analyse_variation(f: Fn, a: number, b: number): VariationAnalysis {
  const tol = (b - a) * 1e-6;
  const distance = (b - a) * 1e-4;
  const d = numeric_derivative(f);
  const scan = scan_function(f, a, b);
  const breaks = dedupe_sorted([...scan.poles, ...scan.domainEdges], tol);
  const keys = dedupe_sorted([a, b, ...breaks, ...find_extrema(f, a, b).map((e) => e.x)], tol);
  const breakAt = (x: number): VariationPoint => ({
    kind: "break",
    x,
    left: one_sided_limit(f, x, -1, distance),
    right: one_sided_limit(f, x, 1, distance),
  });
  const points = keys
    .map((x): VariationPoint => {
      if (breaks.some((br) => Math.abs(br - x) <= tol)) return breakAt(x);
      const y = f(x);
      if (Number.isFinite(y)) return { kind: x === a || x === b ? "end" : "crit", x, y };
      return breakAt(x);
    })
    .filter((p) => !(p.kind === "break" && Number.isNaN(p.left) && Number.isNaN(p.right)));
  const signs = points.slice(1).map((p, k): GapSign => {
    const m = (points[k].x + p.x) / 2;
    if (!Number.isFinite(f(m))) return "none";
    return d(m) >= 0 ? "+" : "-";
  });
  return { points, signs };
}

export function nice_step(span: number, k = 10): number {
  const t = span / k;
  const p = Math.pow(10, Math.floor(Math.log10(t)));
  const r = t / p;
  if (r < 1.5) return p;
  if (r < 3.5) return 2 * p;
  if (r < 7.5) return 5 * p;
  return 10 * p;
}
