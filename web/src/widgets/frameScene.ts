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
import { attachFrameView } from "./frameRenderer";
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

export interface FrameScene {
  /** Follows a new frame size without building the scene again; `live` while its corner is dragged. */
  resize(frame: Pick<ThreeDItem, "width" | "height">, live?: boolean): void;
  dispose(): void;
}

/** The scene without its content: background, camera at the stored view, lights and grid. */
function buildStage(frame: ThreeDItem, width: number, height: number): { scene: THREE.Scene; camera: THREE.PerspectiveCamera } {
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(frame.kind === "geometry" ? "#F8FAFC" : "#0F172A");
  const camera = new THREE.PerspectiveCamera(42, width / height, 0.1, 100);
  camera.position.set(...frame.camera.position);
  camera.lookAt(...frame.camera.target);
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
  return { scene, camera };
}

interface FrameContent {
  solid: SolidScene | null;
  /** The science model that turns while shown. */
  spinning: THREE.Object3D | null;
  /** Settles once a model file is in the scene or has failed to load; at once for everything else. */
  loaded: Promise<void>;
}

interface ContentHooks {
  readAsset(ref: AssetRef): Promise<Uint8Array>;
  cancelled(): boolean;
  setLoadMessage(text: string | null): void;
  /** A loaded model joined the scene: its programs may be new. */
  onModel(): void;
}

/** What the frame shows: a solid, a procedural model, or a model file of the lesson loaded into the scene. */
function buildContent(scene: THREE.Scene, frame: ThreeDItem, hooks: ContentHooks): FrameContent {
  const preset = frame.sciencePreset;
  if (frame.kind === "geometry") {
    const solid = build_solid(solidPreset(frame.geometryPreset), frame.showDashedHiddenEdges);
    scene.add(solid.group);
    return { solid, spinning: null, loaded: Promise.resolve() };
  }
  if ((preset === "nvidia-simready" || preset === "custom-obj" || preset === "custom-glb") && frame.modelAsset) {
    const glb = preset === "custom-glb";
    const holder = new THREE.Group();
    scene.add(holder);
    hooks.setLoadMessage(glb ? LOADING_GLB_TEXT : LOADING_OBJ_TEXT);
    const asset = frame.modelAsset;
    const loaded = (async () => {
      const bytes = await hooks.readAsset(asset);
      if (hooks.cancelled()) return;
      const model = glb ? await parseGltf(bytes) : parseObj(bytes, frame.wireframe === true);
      if (hooks.cancelled()) return;
      normaliseModel(model, glb ? 0.001 : 1e-4);
      holder.add(model);
      hooks.onModel();
      hooks.setLoadMessage(null);
    })().catch(() => {
      if (!hooks.cancelled()) hooks.setLoadMessage(glb ? FAILED_GLB_TEXT : FAILED_OBJ_TEXT);
    });
    return { solid: null, spinning: holder, loaded };
  }
  const spinning = preset === "atom" ? build_atom_model() : build_dna_model();
  scene.add(spinning);
  return { solid: null, spinning, loaded: Promise.resolve() };
}

const eyeOf = (camera: THREE.Camera): Vec3 => [camera.position.x, camera.position.y, camera.position.z];

/** Builds the frame's view into `host`, drawn through the page's shared 3-D renderer. */
export function mountFrameScene(host: HTMLElement, frame: ThreeDItem, hooks: FrameSceneHooks): FrameScene {
  const { width, height } = canvasSize(frame);
  let cancelled = false;
  const canvas = document.createElement("canvas");
  host.replaceChildren(canvas);
  const { scene, camera } = buildStage(frame, width, height);

  const controls = new OrbitControls(camera, canvas);
  controls.target.set(...frame.camera.target);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.update();

  let content: FrameContent | null = null;
  // Load messages and draw failures show in the same place; a failure to draw wins while it lasts.
  let loadMessage: string | null = null;
  let drawFailure: string | null = null;
  const showMessage = () => hooks.setMessage(drawFailure ?? loadMessage);

  // A still solid looks the same from frame to frame: its picture is drawn
  // again only when the view moved, so idle frames cost nothing.
  const slot = attachFrameView(
    {
      scene,
      camera,
      canvas,
      tick: () => {
        let moved = controls.update();
        if (content?.spinning && !frame.drawThrough) {
          content.spinning.rotation.y += SPIN_STEP;
          moved = true;
        }
        return moved;
      },
      prepare: () => {
        content = buildContent(scene, frame, {
          readAsset: hooks.readAsset,
          cancelled: () => cancelled,
          setLoadMessage: (text) => {
            loadMessage = text;
            showMessage();
          },
          onModel: () => slot.invalidate(true),
        });
      },
      beforeDraw: () => content?.solid?.refreshEdges(eyeOf(camera)),
      onDrawFailure: (text) => {
        drawFailure = text;
        showMessage();
      },
    },
    width,
    height,
  );
  const invalidate = () => slot.invalidate();
  controls.addEventListener("change", invalidate);

  const onEnd = () => hooks.storeCamera({ position: rounded(camera.position), target: rounded(controls.target) });
  controls.addEventListener("end", onEnd);

  const unregister = register_3d_snapshot(frame.id, () => {
    if (!slot.drawNow()) throw new Error("3d-frame-not-drawn");
    return canvas.toDataURL("image/png");
  });

  return {
    resize: (next, live = false) => {
      const size = canvasSize(next);
      slot.resize(size.width, size.height, live);
    },
    dispose: () => {
      cancelled = true;
      unregister();
      controls.removeEventListener("end", onEnd);
      controls.removeEventListener("change", invalidate);
      slot.detach();
      controls.dispose();
      disposeTree(scene);
    },
  };
}

/**
 * The picture of a frame that is not on screen, as its frame would show it
 * from the stored view, drawn through the same shared renderer; a model file
 * is loaded first. Null when it cannot be drawn (the export then shows its
 * placeholder).
 */
export async function drawFrameOffscreen(frame: ThreeDItem, readAsset: (ref: AssetRef) => Promise<Uint8Array>): Promise<Uint8Array | null> {
  const { width, height } = canvasSize(frame);
  const canvas = document.createElement("canvas");
  const { scene, camera } = buildStage(frame, width, height);
  const content = buildContent(scene, frame, { readAsset, cancelled: () => false, setLoadMessage: () => {}, onModel: () => {} });
  await content.loaded;
  const slot = attachFrameView(
    {
      scene,
      camera,
      canvas,
      prepare: () => {},
      tick: () => false,
      beforeDraw: () => content.solid?.refreshEdges(eyeOf(camera)),
      onDrawFailure: () => {},
    },
    width,
    height,
  );
  try {
    if (!slot.drawNow()) return null;
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
  } finally {
    slot.detach();
    disposeTree(scene);
  }
}
