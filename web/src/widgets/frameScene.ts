// The live WebGL view of one 3-D frame: scene, camera, orbit controls, the
// display loop and the model load. Built when the frame mounts or when a field
// that shapes the scene changes; torn down before each rebuild.
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { OBJLoader } from "three/examples/jsm/loaders/OBJLoader.js";
import { register_3d_snapshot } from "../base/snapshots3d";
import type { AssetRef, ThreeDItem } from "../document/types";
import { checkGltf } from "../services/mediaImport";
import { build_atom_model, build_dna_model, build_solid, disposeTree, normaliseModel, type SolidScene } from "./scene3d";
import { solidPreset, type Vec3 } from "./solids3d";

export const FRAME_HEADER = 32;
export const LOADING_OBJ_TEXT = "Đang nạp mô hình 3D NVIDIA / OBJ...";
export const FAILED_OBJ_TEXT = "Không nạp được mô hình 3D này";
export const LOADING_GLB_TEXT = "Đang nạp mô hình .glb...";
export const FAILED_GLB_TEXT = "Không nạp được tệp .glb này";
const SPIN_STEP = 0.004;

export interface FrameSceneHooks {
  readAsset(ref: AssetRef): Promise<Uint8Array>;
  setMessage(text: string | null): void;
  /** The end of an orbit or zoom gesture, with the view rounded for storing. */
  storeCamera(camera: ThreeDItem["camera"]): void;
}

const round2 = (n: number) => Math.round(n * 100) / 100;
const rounded = (v: THREE.Vector3): [number, number, number] => [round2(v.x), round2(v.y), round2(v.z)];

/** The canvas size for a frame: at least 120 square, under the 32-unit header. */
export function canvasSize(frame: Pick<ThreeDItem, "width" | "height">): { width: number; height: number } {
  return { width: Math.max(120, frame.width), height: Math.max(120, frame.height - FRAME_HEADER) };
}

const hasGlbMagic = (bytes: Uint8Array) =>
  bytes.length >= 4 && bytes[0] === 0x67 && bytes[1] === 0x6c && bytes[2] === 0x54 && bytes[3] === 0x46;

function parseObj(bytes: Uint8Array, wireframe: boolean): THREE.Object3D {
  const model = new OBJLoader().parse(new TextDecoder("utf-8").decode(bytes));
  model.traverse((node) => {
    const mesh = node as THREE.Mesh;
    if (!mesh.isMesh) return;
    if (!mesh.geometry.getAttribute("normal")) mesh.geometry.computeVertexNormals();
    const coloured = mesh.geometry.getAttribute("color") !== undefined;
    mesh.material = new THREE.MeshStandardMaterial({
      color: coloured ? "#ffffff" : "#DBEAFE",
      vertexColors: coloured,
      roughness: 0.42,
      metalness: 0.18,
      wireframe,
      side: THREE.DoubleSide,
    });
  });
  return model;
}

async function parseGltf(bytes: Uint8Array): Promise<THREE.Object3D> {
  // A text glTF must carry everything inside it, as at import.
  if (!hasGlbMagic(bytes)) checkGltf(bytes);
  const copy = bytes.slice().buffer;
  const gltf = await new GLTFLoader().parseAsync(copy, "");
  return gltf.scene;
}

/** Builds the frame's view into `host`; returns the teardown. */
export function mountFrameScene(host: HTMLElement, frame: ThreeDItem, hooks: FrameSceneHooks): () => void {
  const { width, height } = canvasSize(frame);
  let renderer: THREE.WebGLRenderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  } catch {
    // No WebGL here: the frame stays an empty box rather than breaking the board.
    host.replaceChildren();
    return () => {};
  }
  let cancelled = false;
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(frame.kind === "geometry" ? "#F8FAFC" : "#0F172A");
  const camera = new THREE.PerspectiveCamera(42, width / height, 0.1, 100);
  camera.position.set(...frame.camera.position);

  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.setSize(width, height);
  host.replaceChildren(renderer.domElement);

  const controls = new OrbitControls(camera, renderer.domElement);
  controls.target.set(...frame.camera.target);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.update();

  scene.add(new THREE.AmbientLight("#ffffff", 0.9));
  const key = new THREE.DirectionalLight("#ffffff", 1.15);
  key.position.set(4, 6, 5);
  const fill = new THREE.DirectionalLight("#BFDBFE", 0.55);
  fill.position.set(-5, -2, -4);
  scene.add(key, fill);
  if (frame.showGrid) {
    const grid = new THREE.GridHelper(6, 12, "#94A3B8", "#CBD5E1");
    grid.position.y = -1.4;
    scene.add(grid);
  }

  let solid: SolidScene | null = null;
  let spinning: THREE.Object3D | null = null;
  const preset = frame.sciencePreset;
  if (frame.kind === "geometry") {
    solid = build_solid(solidPreset(frame.geometryPreset), frame.showDashedHiddenEdges);
    scene.add(solid.group);
  } else if ((preset === "nvidia-simready" || preset === "custom-obj" || preset === "custom-glb") && frame.modelAsset) {
    const glb = preset === "custom-glb";
    const holder = new THREE.Group();
    scene.add(holder);
    spinning = holder;
    hooks.setMessage(glb ? LOADING_GLB_TEXT : LOADING_OBJ_TEXT);
    const asset = frame.modelAsset;
    (async () => {
      const bytes = await hooks.readAsset(asset);
      if (cancelled) return;
      const model = glb ? await parseGltf(bytes) : parseObj(bytes, frame.wireframe === true);
      if (cancelled) return;
      normaliseModel(model, glb ? 0.001 : 1e-4);
      holder.add(model);
      hooks.setMessage(null);
    })().catch(() => {
      if (!cancelled) hooks.setMessage(glb ? FAILED_GLB_TEXT : FAILED_OBJ_TEXT);
    });
  } else {
    spinning = preset === "atom" ? build_atom_model() : build_dna_model();
    scene.add(spinning);
  }

  const eye = (): Vec3 => [camera.position.x, camera.position.y, camera.position.z];
  const draw = () => {
    solid?.refreshEdges(eye());
    renderer.render(scene, camera);
  };
  renderer.setAnimationLoop(() => {
    controls.update();
    if (spinning && !frame.drawThrough) spinning.rotation.y += SPIN_STEP;
    draw();
  });

  const onEnd = () => hooks.storeCamera({ position: rounded(camera.position), target: rounded(controls.target) });
  controls.addEventListener("end", onEnd);

  const unregister = register_3d_snapshot(frame.id, () => {
    draw();
    return renderer.domElement.toDataURL("image/png");
  });

  return () => {
    cancelled = true;
    unregister();
    controls.removeEventListener("end", onEnd);
    renderer.setAnimationLoop(null);
    controls.dispose();
    disposeTree(scene);
    renderer.dispose();
    // Browsers keep only a few live WebGL contexts; give this one back now.
    renderer.forceContextLoss();
  };
}
