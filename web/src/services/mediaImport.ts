// Videos, 3-D models, catalogue models, web pages and the preset 3-D frames.
// File bytes go to the lesson's asset store first; the lesson only holds the
// returned reference.
import { addElement } from "../document/edit";
import type { AssetRef, ImportPatch, LessonDocument, ThreeDItem, WebVideoItem } from "../document/types";
import { makeAppError } from "../errors/appError";
import type { AssetsPort, FilesPort, NvidiaPort } from "../ports/types";
import { normaliseWebAddress } from "./webAddress";

type Point = { x: number; y: number };
type IdFn = (prefix: string) => string;

export type GeometryPreset = NonNullable<ThreeDItem["geometryPreset"]>;

export const GLTF_UNREADABLE_TEXT = "Tệp .gltf không đọc được.";
export const GLTF_EXTERNAL_TEXT =
  "Tệp .gltf này dùng tệp kèm (.bin, ảnh) bên ngoài. Hãy xuất sang .glb (gói một tệp) rồi nhập lại.";

export const NEW_3D_CAMERA: ThreeDItem["camera"] = { position: [4, 3.2, 5], target: [0, 0, 0] };

export interface MediaImport {
  importVideo(lessonId: string, at: Point): Promise<ImportPatch | null>;
  import3D(lessonId: string, at: Point): Promise<ImportPatch | null>;
  addNvidia(lessonId: string, assetId: string, name: string, at: Point): Promise<ImportPatch>;
  addWeb(doc: LessonDocument, text: string, at: Point): LessonDocument;
  addGeometry(doc: LessonDocument, preset: GeometryPreset, title: string, at: Point): LessonDocument;
  nvidiaCatalog(): Promise<string[]>;
  nvidiaCached(): Promise<string[]>;
}

/**
 * Refuses a glTF that the frame could not show from its one stored file:
 * text that is not JSON, or buffers and images that point at other files.
 * The 3-D frame runs the same check when it loads a stored model.
 */
export function checkGltf(bytes: Uint8Array): void {
  let gltf: unknown;
  try {
    gltf = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw makeAppError("E_CORRUPT", GLTF_UNREADABLE_TEXT);
  }
  const record = (gltf ?? {}) as Record<string, unknown>;
  const external = ["buffers", "images"].some((key) => {
    const list = record[key];
    if (!Array.isArray(list)) return false;
    return list.some((entry) => {
      const uri = (entry as { uri?: unknown } | null)?.uri;
      return typeof uri === "string" && !uri.startsWith("data:");
    });
  });
  if (external) throw makeAppError("E_UNSUPPORTED", GLTF_EXTERNAL_TEXT);
}

function newFrame(makeId: IdFn, at: Point, fields: Pick<ThreeDItem, "kind" | "title"> & Partial<ThreeDItem>): ThreeDItem {
  return {
    id: makeId("td"),
    x: at.x,
    y: at.y,
    width: 420,
    height: 320,
    showDashedHiddenEdges: true,
    camera: { position: [...NEW_3D_CAMERA.position], target: [...NEW_3D_CAMERA.target] },
    drawThrough: false,
    ...fields,
  };
}

const addFrame = (frame: ThreeDItem): ImportPatch => ({ apply: (doc) => addElement(doc, "threeDItems", frame) });

/** A preset 3-D frame: pyramid, prism, cube or axes. */
export function addGeometryFrame(doc: LessonDocument, makeId: IdFn, preset: GeometryPreset, title: string, at: Point): LessonDocument {
  return addElement(doc, "threeDItems", newFrame(makeId, at, { kind: "geometry", geometryPreset: preset, title }));
}

/** An embedded page at the position; the typed address is normalised first. */
export function addWebPage(doc: LessonDocument, makeId: IdFn, text: string, at: Point): LessonDocument {
  const url = normaliseWebAddress(text);
  const frame: WebVideoItem = {
    id: makeId("wv"),
    x: at.x,
    y: at.y,
    width: 560,
    height: 340,
    kind: "web",
    title: url.hostname,
    src: url.href,
    drawThrough: false,
  };
  return addElement(doc, "webVideos", frame);
}

export function createMediaImport(files: FilesPort, assets: AssetsPort, nvidia: NvidiaPort, makeId: IdFn): MediaImport {
  return {
    importVideo: async (lessonId, at) => {
      const picked = await files.pickOpen("video");
      if (!picked) return null;
      const asset = await files.importPickedAsset(lessonId, picked.token);
      const video: WebVideoItem = {
        id: makeId("wv"),
        x: at.x,
        y: at.y,
        width: 480,
        height: 270,
        kind: "video",
        title: picked.name,
        src: "",
        asset,
        drawThrough: false,
      };
      return { apply: (doc) => addElement(doc, "webVideos", video) };
    },
    import3D: async (lessonId, at) => {
      const picked = await files.pickOpen("model3d");
      if (!picked) return null;
      const ext = picked.ext.toLowerCase();
      let modelAsset: AssetRef;
      if (ext.startsWith("usd")) {
        modelAsset = await nvidia.convertPicked(lessonId, picked.token);
      } else {
        modelAsset = await files.importPickedAsset(lessonId, picked.token);
      }
      if (ext === "gltf") checkGltf(await assets.read(lessonId, modelAsset));
      const sciencePreset = ext === "glb" || ext === "gltf" ? "custom-glb" : "custom-obj";
      return addFrame(newFrame(makeId, at, { kind: "science-model", sciencePreset, modelAsset, title: picked.name }));
    },
    addNvidia: async (lessonId, assetId, name, at) => {
      const modelAsset = await nvidia.fetch(lessonId, assetId);
      return addFrame(
        newFrame(makeId, at, {
          kind: "science-model",
          sciencePreset: "nvidia-simready",
          modelAsset,
          nvidiaAssetId: assetId,
          title: `NVIDIA · ${name}`,
        }),
      );
    },
    addWeb: (doc, text, at) => addWebPage(doc, makeId, text, at),
    addGeometry: (doc, preset, title, at) => addGeometryFrame(doc, makeId, preset, title, at),
    nvidiaCatalog: () => nvidia.catalog(),
    nvidiaCached: () => nvidia.listCached(),
  };
}
