// The tool contract of the board engine. Tools see the board only through
// the context the engine hands them.
import type { Page, LessonDocument, Stroke } from "../document/types";
import type { TransactionLabel } from "../document/history";
import type { WetState } from "../render/renderer";
import type { Camera } from "../render/camera";

export type ToolId =
  | "pen"
  | "smart-pen"
  | "highlighter"
  | "eraser"
  | "lasso"
  | "select"
  | "shape"
  | "text"
  | "pan"
  | "geometry"
  | "laser";

export const TOOL_IDS: readonly ToolId[] = [
  "pen",
  "smart-pen",
  "highlighter",
  "eraser",
  "lasso",
  "select",
  "shape",
  "text",
  "pan",
  "geometry",
  "laser",
];

export type ShapeKind = "line" | "arrow" | "rect" | "ellipse" | "triangle" | "diamond" | "polygon";

export interface DrawStyle {
  color: string;
  width: number;
  shapeKind: ShapeKind;
  eraserMode: "partial" | "stroke";
}

export interface Selection {
  strokes: ReadonlySet<string>;
  shapes: ReadonlySet<string>;
}

export interface BoardPoint {
  x: number;
  y: number;
  sx: number;
  sy: number;
  pressure: number;
  pointerType: string;
  pointerId: number;
  t: number;
  /**
   * When the input was made: the event's own time stamp, where it has one.
   * A busy page handles input late, all at once, so `t` says when the page
   * got to it, this when the hand moved.
   */
  stamp?: number;
}

export type EngineEvent =
  | { type: "lasso-done"; count: number }
  | { type: "straightened"; kind: string }
  | { type: "smart-stroke"; strokeId: string }
  | { type: "place-text"; x: number; y: number }
  /**
   * What was just added found no free room on the seen page and covers part
   * of what is there; `whole` when it hides an item whole, or is hidden whole.
   */
  | { type: "insert-covers"; whole?: boolean };

export type TimerHandle = unknown;

export interface ToolContext {
  readonly doc: LessonDocument;
  readonly page: Page;
  readonly style: DrawStyle;
  readonly selection: Selection;
  readonly camera: Camera;
  commit(doc: LessonDocument): void;
  appendStroke(stroke: Stroke): void;
  beginTransaction(label: TransactionLabel): void;
  commitTransaction(): void;
  abortTransaction(): void;
  setWet(fields: Partial<WetState>): void;
  setSelection(selection: Selection): void;
  emitEvent(event: EngineEvent): void;
  newId(prefix: string): string;
  setTimer(callback: () => void, ms: number): TimerHandle;
  clearTimer(handle: TimerHandle): void;
  now(): number;
  requestDry(): void;
  /** Publishes the view after a tool moved the camera. */
  publish(): void;
}

export interface Tool {
  readonly id: ToolId;
  onPointerDown(point: BoardPoint, ctx: ToolContext): void;
  onPointerMove(point: BoardPoint, ctx: ToolContext): void;
  onPointerUp(point: BoardPoint, ctx: ToolContext): void;
  onCancel(ctx: ToolContext): void;
  onEnter?(ctx: ToolContext): void;
  onExit?(ctx: ToolContext): void;
}

/** A tool that does nothing with the pointer (the geometry layer takes it instead). */
export function inertTool(id: ToolId): Tool {
  return { id, onPointerDown() {}, onPointerMove() {}, onPointerUp() {}, onCancel() {} };
}
