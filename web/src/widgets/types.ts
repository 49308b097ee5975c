// What every widget renderer is handed: the shown page, the lesson, and the
// overlay's operations. Each operation is one engine commit, so a widget never
// edits the document itself.
import type { ElementArrayName } from "../document/edit";
import type { AssetRef, GeometryObject, LessonDocument, Page, StemTools } from "../document/types";

export type ClassroomKey = "classroomTimer" | "classroomPicker";

export type ElementOf<K extends ElementArrayName> = Page[K][number];

export interface OverlayApi {
  /** The board's zoom: screen movements are divided by it to become page movements. */
  readonly zoom: number;
  readonly penColor: string;
  readonly penWidth: number;
  /** The one selected beautified block, 3-D frame or web/video frame. */
  readonly selectedId: string | null;
  select(id: string): void;
  /** Changes one item; the change may be computed from the item as the lesson holds it now. */
  update<K extends ElementArrayName>(
    name: K,
    id: string,
    change: Partial<ElementOf<K>> | ((current: ElementOf<K>) => Partial<ElementOf<K>>),
  ): void;
  /** A key typed into the item's field: its keys until a pause or `stopTyping` are one undo step. */
  typeInto<K extends ElementArrayName>(name: K, id: string, patch: Partial<ElementOf<K>>): void;
  /** Text typed into a text box that now wraps `height` tall: one typed run, the box moving where its lines have room. */
  typeText(id: string, text: string, height: number): void;
  /** The item's field let go of the keyboard. */
  stopTyping(name: ElementArrayName, id: string): void;
  /** Ctrl+Z inside the item's field: takes back the newest run typed there, and nothing else. */
  undoTyping(name: ElementArrayName, id: string): void;
  /** Ctrl+Y inside the item's field: brings back the run typed there that was taken back last. */
  redoTyping(name: ElementArrayName, id: string): void;
  remove(name: ElementArrayName, id: string): void;
  append<K extends ElementArrayName>(name: K, element: ElementOf<K>): void;
  changeStemTools(change: (tools: StemTools) => StemTools): void;
  /** Replaces the shown page's construction with one computed from it as the lesson holds it now. */
  changeGeometry(change: (list: GeometryObject[]) => GeometryObject[]): void;
  /** Merges fields into the lesson's classroom timer or name picker card. */
  changeClassroom<K extends ClassroomKey>(key: K, change: Partial<LessonDocument[K]>): void;
  /** Takes a beautified block off the page and puts back the ink it was made from. */
  restoreInk(blockId: string): void;
  readAsset(ref: AssetRef): Promise<Uint8Array>;
  newId(prefix: string): string;
}

export interface WidgetLayerProps {
  doc: LessonDocument;
  page: Page;
  api: OverlayApi;
}
