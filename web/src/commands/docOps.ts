// Pure document edits behind the board commands. Each returns the same
// document when nothing changes, so a no-op never becomes an undo step.
import { buildPage } from "../document/build";
import { activePage, insertPageAfterActive, updateActivePage } from "../document/edit";
import type { AssetRef, ImageItem, LessonDocument, Page, StemTools, ThreeDItem } from "../document/types";
import { new_calculator } from "../math/calculator";
import { new_graph_frame } from "../math/layout";
import { addGeometryFrame, NEW_3D_CAMERA } from "../services/mediaImport";

export type IdFn = (prefix: string) => string;

export { NEW_3D_CAMERA };

const STEM_DEFAULTS = {
  ruler: { x: 160, y: 420, angle: 0, length: 480 },
  protractor: { x: 520, y: 360, angle: 0, radius: 150 },
} as const;

/** Where new items land: the shown page's centre moved up and left. */
export function insertionPoint(page: Page): { x: number; y: number } {
  return { x: Math.round(page.width / 2 - 200), y: Math.round(page.height / 2 - 160) };
}

export function addPageAfterShown(doc: LessonDocument, makeId: IdFn): LessonDocument {
  const page = buildPage(`Trang ${doc.pages.length + 1}`, activePage(doc).paper, "pg", makeId);
  return insertPageAfterActive(doc, page);
}

/** Takes back the newest beautified block of the shown page; null when there is none. */
export function restoreNewestInk(doc: LessonDocument): LessonDocument | null {
  const page = activePage(doc);
  const block = page.beautifiedItems.at(-1);
  if (!block) return null;
  return updateActivePage(doc, (p) => ({
    ...p,
    beautifiedItems: p.beautifiedItems.slice(0, -1),
    strokes: [...p.strokes, ...block.originalStrokes],
  }));
}

/** The picture of a 3-D frame, placed just below and right of it at its size. */
export function frameSnapshotImage(frame: ThreeDItem, asset: AssetRef, id: string): ImageItem {
  return { id, x: frame.x + 24, y: frame.y + 24, width: frame.width, height: frame.height, asset, label: `Góc nhìn ${frame.title}` };
}

export type ThreeDChange = "draw-over-3d" | "toggle-grid-3d" | "reset-3d";

/** Applies one 3-D command to every frame of the shown page; null without a frame. */
export function changeThreeDFrames(doc: LessonDocument, change: ThreeDChange): LessonDocument | null {
  if (activePage(doc).threeDItems.length === 0) return null;
  const edit = (f: ThreeDItem): ThreeDItem => {
    if (change === "draw-over-3d") return { ...f, drawThrough: !f.drawThrough };
    if (change === "toggle-grid-3d") return { ...f, showGrid: !f.showGrid };
    return { ...f, camera: { position: [...NEW_3D_CAMERA.position], target: [...NEW_3D_CAMERA.target] } };
  };
  return updateActivePage(doc, (p) => ({ ...p, threeDItems: p.threeDItems.map(edit) }));
}

export function toggleStemTool(tools: StemTools, key: "ruler" | "protractor"): StemTools {
  return { ...tools, [key]: tools[key] ? null : { ...STEM_DEFAULTS[key] } };
}

export function addPyramid(doc: LessonDocument, at: { x: number; y: number }, makeId: IdFn): LessonDocument {
  return addGeometryFrame(doc, makeId, "pyramid", "Hình chóp S.ABCD", at);
}

export function addMarginNote(doc: LessonDocument, makeId: IdFn): LessonDocument {
  const page = activePage(doc);
  const note = {
    id: makeId("tx"),
    x: page.width - 300,
    y: 96,
    width: 260,
    text: "Ghi chú lề…",
    color: "#1d4ed8",
    fontSize: 16,
  };
  return updateActivePage(doc, (p) => ({ ...p, texts: [...p.texts, note] }));
}

export function addGraphFrame(doc: LessonDocument, at: { x: number; y: number }, makeId: IdFn): LessonDocument {
  const frame = new_graph_frame(at, makeId);
  return updateActivePage(doc, (p) => ({ ...p, graphs: [...p.graphs, frame] }));
}

export function addCalculator(doc: LessonDocument, at: { x: number; y: number }, makeId: IdFn): LessonDocument {
  const calc = new_calculator(at, makeId);
  return updateActivePage(doc, (p) => ({ ...p, calculators: [...p.calculators, calc] }));
}

export function togglePicker(doc: LessonDocument): LessonDocument {
  const picker = doc.classroomPicker ?? { visible: false, x: 40, y: 160 };
  return { ...doc, classroomPicker: { ...picker, visible: !picker.visible } };
}

export function toggleTimer(doc: LessonDocument): LessonDocument {
  return { ...doc, classroomTimer: { ...doc.classroomTimer, visible: !doc.classroomTimer.visible } };
}

export function setShownPaper(doc: LessonDocument, paper: string): LessonDocument {
  return updateActivePage(doc, (p) => (p.paper === paper ? p : { ...p, paper }));
}

export function withMode(doc: LessonDocument, mode: LessonDocument["mode"]): LessonDocument {
  return doc.mode === mode ? doc : { ...doc, mode };
}
