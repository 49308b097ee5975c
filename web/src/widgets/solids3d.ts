// The solids of school solid geometry that a 3-D frame can show, and which of
// their edges a viewer at a given eye position sees. Hidden edges are drawn
// dashed as in a textbook figure, so this runs on every displayed frame.

export type Vec3 = readonly [number, number, number];
export type SolidId = "pyramid" | "prism" | "cube" | "oxyz";

export interface SolidVertex {
  id: string;
  label: string;
  pos: Vec3;
}

export interface SolidPreset {
  id: SolidId;
  name: string;
  vertices: readonly SolidVertex[];
  faces: readonly (readonly number[])[];
  edges: readonly (readonly [number, number])[];
  accentEdges?: readonly (readonly [number, number])[];
}

export interface EdgeClass {
  from: number;
  to: number;
  visible: boolean;
  accent: boolean;
}

const v = (id: string, label: string, pos: Vec3): SolidVertex => ({ id, label, pos });

export const SOLID_PRESETS: Readonly<Record<SolidId, SolidPreset>> = {
  pyramid: {
    id: "pyramid",
    name: "Hình chóp S.ABCD (SA ⊥ đáy)",
    vertices: [
      v("S", "S", [-1, 1.4, -1]),
      v("A", "A", [-1, -0.8, -1]),
      v("B", "B", [1, -0.8, -1]),
      v("C", "C", [1, -0.8, 1]),
      v("D", "D", [-1, -0.8, 1]),
    ],
    faces: [
      [1, 2, 3, 4],
      [0, 1, 2],
      [0, 2, 3],
      [0, 3, 4],
      [0, 4, 1],
    ],
    edges: [
      [1, 2],
      [2, 3],
      [3, 4],
      [4, 1],
      [0, 1],
      [0, 2],
      [0, 3],
      [0, 4],
      [1, 3],
    ],
    accentEdges: [[0, 1]],
  },
  prism: {
    id: "prism",
    name: "Lăng trụ tam giác đứng ABC.A'B'C'",
    vertices: [
      v("A", "A", [-1.1, -0.9, 0.8]),
      v("B", "B", [1.1, -0.9, 0.8]),
      v("C", "C", [0, -0.9, -1]),
      v("A1", "A'", [-1.1, 1.1, 0.8]),
      v("B1", "B'", [1.1, 1.1, 0.8]),
      v("C1", "C'", [0, 1.1, -1]),
    ],
    faces: [
      [0, 1, 2],
      [3, 4, 5],
      [0, 1, 4, 3],
      [1, 2, 5, 4],
      [2, 0, 3, 5],
    ],
    edges: [
      [0, 1],
      [1, 2],
      [2, 0],
      [3, 4],
      [4, 5],
      [5, 3],
      [0, 3],
      [1, 4],
      [2, 5],
    ],
  },
  cube: {
    id: "cube",
    name: "Hình lập phương ABCD.A'B'C'D'",
    vertices: [
      v("A", "A", [-0.9, -0.9, -0.9]),
      v("B", "B", [0.9, -0.9, -0.9]),
      v("C", "C", [0.9, -0.9, 0.9]),
      v("D", "D", [-0.9, -0.9, 0.9]),
      v("A1", "A'", [-0.9, 0.9, -0.9]),
      v("B1", "B'", [0.9, 0.9, -0.9]),
      v("C1", "C'", [0.9, 0.9, 0.9]),
      v("D1", "D'", [-0.9, 0.9, 0.9]),
    ],
    faces: [
      [0, 1, 2, 3],
      [4, 5, 6, 7],
      [0, 1, 5, 4],
      [1, 2, 6, 5],
      [2, 3, 7, 6],
      [3, 0, 4, 7],
    ],
    edges: [
      [0, 1],
      [1, 2],
      [2, 3],
      [3, 0],
      [4, 5],
      [5, 6],
      [6, 7],
      [7, 4],
      [0, 4],
      [1, 5],
      [2, 6],
      [3, 7],
    ],
  },
  oxyz: {
    id: "oxyz",
    name: "Hệ trục toạ độ Oxyz & điểm M(1, 1.2, 1)",
    vertices: [
      v("O", "O", [-0.8, -0.8, -0.8]),
      v("X", "x", [1.5, -0.8, -0.8]),
      v("Y", "y", [-0.8, -0.8, 1.5]),
      v("Z", "z", [-0.8, 1.5, -0.8]),
      v("M", "M", [0.4, 0.5, 0.4]),
      v("H", "H", [0.4, -0.8, 0.4]),
    ],
    faces: [],
    edges: [
      [0, 1],
      [0, 2],
      [0, 3],
      [0, 4],
      [4, 5],
      [0, 5],
    ],
    accentEdges: [
      [0, 4],
      [4, 5],
    ],
  },
};

/** The preset a stored frame names; an absent or unknown one is the pyramid. */
export function solidPreset(id: string | undefined): SolidPreset {
  return SOLID_PRESETS[(id ?? "pyramid") as SolidId] ?? SOLID_PRESETS.pyramid;
}

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

function mean(points: readonly Vec3[]): Vec3 {
  const sum = points.reduce<[number, number, number]>((s, p) => [s[0] + p[0], s[1] + p[1], s[2] + p[2]], [0, 0, 0]);
  const n = Math.max(1, points.length);
  return [sum[0] / n, sum[1] / n, sum[2] / n];
}

const edgeKey = (a: number, b: number) => (a < b ? `${a}-${b}` : `${b}-${a}`);

/** One classification per edge of the preset, in its edge order, as seen from `eye`. */
export function classify_edges(preset: SolidPreset, eye: Vec3): EdgeClass[] {
  const pos = preset.vertices.map((vertex) => vertex.pos);
  const centre = mean(pos);
  // Edge key → whether any face bordering it faces the eye.
  const bordering = new Map<string, boolean>();
  for (const face of preset.faces) {
    let front = true;
    if (face.length >= 3) {
      const [v0, v1, v2] = [pos[face[0]], pos[face[1]], pos[face[2]]];
      let normal = cross(sub(v1, v0), sub(v2, v0));
      const centroid = mean(face.map((i) => pos[i]));
      if (dot(normal, sub(centroid, centre)) < 0) normal = [-normal[0], -normal[1], -normal[2]];
      front = dot(normal, sub(eye, centroid)) > 0;
    }
    face.forEach((a, i) => {
      const key = edgeKey(a, face[(i + 1) % face.length]);
      bordering.set(key, (bordering.get(key) ?? false) || front);
    });
  }
  const accents = new Set((preset.accentEdges ?? []).map(([a, b]) => edgeKey(a, b)));
  return preset.edges.map(([from, to]) => {
    const key = edgeKey(from, to);
    return { from, to, visible: bordering.get(key) ?? true, accent: accents.has(key) };
  });
}

export interface EdgeStyle {
  dashed: boolean;
  color: string;
}

export const HIDDEN_EDGE_COLOR = "#64748B";
export const ACCENT_EDGE_COLOR = "#DC2626";
export const EDGE_COLOR = "#0F172A";

/** A hidden edge with dashes on is dashed grey even when it is an accent; with dashes off it is drawn like a visible one. */
export function edgeStyle(edge: EdgeClass, dashedHidden: boolean): EdgeStyle {
  if (dashedHidden && !edge.visible) return { dashed: true, color: HIDDEN_EDGE_COLOR };
  return { dashed: false, color: edge.accent ? ACCENT_EDGE_COLOR : EDGE_COLOR };
}
