// The scene objects of a 3-D frame: a solid with labelled vertices and
// hidden edges recomputed from the camera, the two procedural science models,
// and the fitting of a loaded model into the view.
import * as THREE from "three";
import { classify_edges, edgeStyle, type SolidPreset, type Vec3 } from "./solids3d";

const LABEL_CANVAS = 96;
const LABEL_SCALE = 0.38;

/** A vertex label drawn as a disc with white text; labels stay in front of the body. */
export function make_label_sprite(text: string): THREE.Sprite {
  const canvas = typeof document === "undefined" ? null : document.createElement("canvas");
  const ctx = canvas?.getContext("2d") ?? null;
  if (!canvas || !ctx) return new THREE.Sprite();
  canvas.width = LABEL_CANVAS;
  canvas.height = LABEL_CANVAS;
  ctx.fillStyle = "rgba(15, 23, 42, 0.85)";
  ctx.beginPath();
  ctx.arc(48, 48, 30, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = "#ffffff";
  ctx.font = "bold 34px sans-serif";
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(text, 48, 50);
  const texture = new THREE.CanvasTexture(canvas);
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: texture, depthTest: false, depthWrite: false }));
  sprite.scale.set(LABEL_SCALE, LABEL_SCALE, 1);
  sprite.renderOrder = 10;
  return sprite;
}

export interface SolidScene {
  group: THREE.Group;
  /** Redraws the edges for an eye position; called on every displayed frame. */
  refreshEdges(eye: Vec3): void;
}

export function disposeTree(root: THREE.Object3D): void {
  root.traverse((node) => {
    const mesh = node as THREE.Mesh;
    mesh.geometry?.dispose();
    const material = mesh.material as THREE.Material | THREE.Material[] | undefined;
    for (const m of Array.isArray(material) ? material : material ? [material] : []) {
      (m as THREE.Material & { map?: THREE.Texture | null }).map?.dispose();
      m.dispose();
    }
  });
}

export function build_solid(preset: SolidPreset, dashed: boolean): SolidScene {
  const group = new THREE.Group();
  const pos = preset.vertices.map((v) => new THREE.Vector3(...v.pos));

  const faceMaterial = new THREE.MeshPhongMaterial({
    color: "#3B82F6",
    transparent: true,
    opacity: 0.12,
    side: THREE.DoubleSide,
    depthWrite: false,
  });
  for (const face of preset.faces) {
    const points: number[] = [];
    for (let i = 1; i + 1 < face.length; i++) {
      for (const index of [face[0], face[i], face[i + 1]]) points.push(pos[index].x, pos[index].y, pos[index].z);
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.Float32BufferAttribute(points, 3));
    geometry.computeVertexNormals();
    group.add(new THREE.Mesh(geometry, faceMaterial));
  }

  const dotMaterial = new THREE.MeshBasicMaterial({ color: "#1D4ED8" });
  preset.vertices.forEach((vertex, i) => {
    const dot = new THREE.Mesh(new THREE.SphereGeometry(0.055, 12, 12), dotMaterial);
    dot.position.copy(pos[i]);
    group.add(dot);
    const label = make_label_sprite(vertex.label);
    label.position.copy(pos[i]).multiplyScalar(1.15);
    label.position.y += 0.14;
    group.add(label);
  });

  const edges = new THREE.Group();
  edges.name = "edges";
  group.add(edges);
  const refreshEdges = (eye: Vec3) => {
    for (const old of [...edges.children]) {
      edges.remove(old);
      disposeTree(old);
    }
    for (const edge of classify_edges(preset, eye)) {
      const style = edgeStyle(edge, dashed);
      const geometry = new THREE.BufferGeometry().setFromPoints([pos[edge.from], pos[edge.to]]);
      const material = style.dashed
        ? new THREE.LineDashedMaterial({ color: style.color, dashSize: 0.14, gapSize: 0.09 })
        : new THREE.LineBasicMaterial({ color: style.color });
      const line = new THREE.Line(geometry, material);
      if (style.dashed) line.computeLineDistances();
      edges.add(line);
    }
  };
  return { group, refreshEdges };
}

const RUNG_COLOURS = ["#10B981", "#F59E0B", "#8B5CF6", "#06B6D4"];
const Y_AXIS = new THREE.Vector3(0, 1, 0);

export function build_dna_model(): THREE.Group {
  const group = new THREE.Group();
  const ball = new THREE.SphereGeometry(0.12, 16, 16);
  const rung = new THREE.CylinderGeometry(0.04, 0.04, 1.7, 10);
  const blue = new THREE.MeshStandardMaterial({ color: "#3B82F6", roughness: 0.35, metalness: 0.15 });
  const red = new THREE.MeshStandardMaterial({ color: "#EF4444", roughness: 0.35, metalness: 0.15 });
  const rungMaterials = RUNG_COLOURS.map((color) => new THREE.MeshStandardMaterial({ color, roughness: 0.4 }));
  for (let i = 0; i < 22; i++) {
    const t = i / 21;
    const theta = 3.2 * Math.PI * t;
    const y = (t - 0.5) * 3.6;
    const [c, s] = [Math.cos(theta), Math.sin(theta)];
    const a = new THREE.Mesh(ball, blue);
    a.position.set(0.85 * c, y, 0.85 * s);
    const b = new THREE.Mesh(ball, red);
    b.position.set(-0.85 * c, y, -0.85 * s);
    const bar = new THREE.Mesh(rung, rungMaterials[i % 4]);
    bar.position.set(0, y, 0);
    bar.quaternion.setFromUnitVectors(Y_AXIS, new THREE.Vector3(c, 0, s));
    group.add(a, b, bar);
  }
  return group;
}

const NUCLEONS: Vec3[] = [
  [0.14, 0.12, 0],
  [-0.14, -0.1, 0.1],
  [0, 0.14, -0.14],
  [0.1, -0.14, -0.1],
  [-0.12, 0.08, 0.14],
];
const ORBIT_TURNS: Vec3[] = [
  [0.35, 0.1, 0],
  [-0.65, 0.8, 0.3],
  [1.1, -0.5, 0.6],
];
const ORBIT_RADIUS = 1.55;

export function build_atom_model(): THREE.Group {
  const group = new THREE.Group();
  const nucleon = new THREE.SphereGeometry(0.24, 18, 18);
  const proton = new THREE.MeshStandardMaterial({ color: "#EF4444", roughness: 0.3 });
  const neutron = new THREE.MeshStandardMaterial({ color: "#64748B", roughness: 0.4 });
  NUCLEONS.forEach((p, i) => {
    const mesh = new THREE.Mesh(nucleon, i % 2 === 0 ? proton : neutron);
    mesh.position.set(...p);
    group.add(mesh);
  });
  const ringMaterial = new THREE.MeshBasicMaterial({ color: "#93C5FD", transparent: true, opacity: 0.65 });
  const electronMaterial = new THREE.MeshStandardMaterial({ color: "#38BDF8", emissive: "#0284C7", emissiveIntensity: 0.4 });
  const ring = new THREE.TorusGeometry(ORBIT_RADIUS, 0.02, 10, 64);
  const electron = new THREE.SphereGeometry(0.11, 16, 16);
  ORBIT_TURNS.forEach((turn, k) => {
    const orbit = new THREE.Group();
    orbit.rotation.set(...turn);
    orbit.add(new THREE.Mesh(ring, ringMaterial));
    const e = new THREE.Mesh(electron, electronMaterial);
    e.position.set(ORBIT_RADIUS * Math.cos(2.1 * k), ORBIT_RADIUS * Math.sin(2.1 * k), 0);
    orbit.add(e);
    group.add(orbit);
  });
  return group;
}

export const MODEL_SPAN = 2.6;

/** Scales a loaded model so its largest side is 2.6 scene units and centres it on the origin. */
export function normaliseModel(model: THREE.Object3D, minDimension: number): void {
  model.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(model);
  const size = box.getSize(new THREE.Vector3());
  const centre = box.getCenter(new THREE.Vector3());
  const s = MODEL_SPAN / Math.max(size.x, size.y, size.z, minDimension);
  model.scale.multiplyScalar(s);
  model.position.sub(centre).multiplyScalar(s);
}

