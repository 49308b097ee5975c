// Routes pointer events: one pointer at a time feeds the current tool, a
// gesture pointer (a finger while the pen draws) pans, and two fingers pinch.
import type { Camera } from "../render/camera";
import { pointerKind, type InputClassifier } from "./input";
import type { BoardPoint, Tool, ToolContext } from "./tools";

/** What the router reads of a pointer event. */
export interface PointerLike {
  clientX: number;
  clientY: number;
  pointerId: number;
  pointerType: string;
  pressure: number;
  /** The button this event pressed or released (0 the main one), where the event says. */
  button?: number;
  /** The buttons held during this event, where the event says. */
  buttons?: number;
  /** When the input was made (the event's `timeStamp`), where the event says. */
  timeStamp?: number;
}

/**
 * Presses that never draw: middle, right (the menu's), back and forward, and
 * a mouse press that holds no main button (WebKitGTK gives a mouse's further
 * buttons as button 0 with none held).
 */
const isSideButton = (e: PointerLike) =>
  (e.button !== undefined && e.button >= 1 && e.button <= 4) ||
  (pointerKind(e.pointerType) === "mouse" && e.buttons !== undefined && (e.buttons & 1) === 0);

export interface ScreenRect {
  left: number;
  top: number;
}

/** What the router needs of the engine. */
export interface PointerHost {
  readonly camera: Camera;
  readonly input: InputClassifier;
  /** The current tool; it changes as the teacher picks another. */
  readonly tool: Tool;
  readonly context: ToolContext;
  now(): number;
  /** The page must be drawn again. */
  redraw(): void;
  /** The view moved: the selection box and the published snapshot follow. */
  viewMoved(): void;
}

export class PointerRouter {
  pinching = false;
  touchPoints = new Map<number, { x: number; y: number }>();
  activePointer: number | null = null;
  gesturePointer: { id: number; x: number; y: number } | null = null;
  /** The buttons held when the active pointer went down, and where it was last. */
  private activeButtons: number | undefined;
  private lastPoint: BoardPoint | null = null;
  /** The buttons each pointer last held, to see the main one pressed while another is down. */
  private held = new Map<number, number>();

  constructor(private readonly host: PointerHost) {}

  toBoard(e: PointerLike, rect: ScreenRect): BoardPoint {
    const sx = e.clientX - rect.left;
    const sy = e.clientY - rect.top;
    const p = this.host.camera.toPage(sx, sy);
    return {
      x: p.x,
      y: p.y,
      sx,
      sy,
      pressure: e.pressure > 0 ? e.pressure : 0.5,
      pointerType: e.pointerType,
      pointerId: e.pointerId,
      t: this.host.now(),
      ...(e.timeStamp !== undefined ? { stamp: e.timeStamp } : {}),
    };
  }

  down(e: PointerLike, rect: ScreenRect): void {
    const { host } = this;
    if (e.buttons !== undefined) this.held.set(e.pointerId, e.buttons);
    if (isSideButton(e)) return;
    const point = this.toBoard(e, rect);
    const kind = pointerKind(e.pointerType);
    const { decision, abort } = host.input.down(e.pointerId, kind, point.t);
    if (abort && this.activePointer !== null) {
      host.tool.onCancel(host.context);
      this.activePointer = null;
    }
    if (decision === "ignore") return;
    if (kind === "touch") this.touchPoints.set(e.pointerId, { x: point.sx, y: point.sy });
    // Two fingers pinch whatever else comes down meanwhile: a stylus or mouse
    // pressed during a pinch must not become the pointer that feeds the tool.
    if (this.touchPoints.size >= 2) {
      if (this.activePointer !== null) host.tool.onCancel(host.context);
      this.activePointer = null;
      this.gesturePointer = null;
      this.pinching = true;
      return;
    }
    if (decision === "gesture") {
      this.gesturePointer = { id: e.pointerId, x: point.sx, y: point.sy };
      return;
    }
    if (this.activePointer !== null) return;
    this.activePointer = e.pointerId;
    this.activeButtons = e.buttons;
    this.lastPoint = point;
    host.tool.onPointerDown(point, host.context);
  }

  move(e: PointerLike, rect: ScreenRect, coalesced: readonly PointerLike[] = []): void {
    const { host } = this;
    // The main button pressed while another is held comes as a move, not a
    // press (and a web view that kept a right-click's release to itself
    // still counts the right button held): it draws all the same.
    // Only a pointer pressed on the board since its last release counts: a
    // drag that comes in from elsewhere draws nothing.
    const before = this.held.get(e.pointerId);
    if (before !== undefined && e.buttons !== undefined) this.held.set(e.pointerId, e.buttons);
    if (this.activePointer === null && before !== undefined && !(before & 1) && e.buttons !== undefined && e.buttons & 1) {
      // Named one by one: a browser's event keeps its fields on its prototype, which a spread leaves out.
      const { clientX, clientY, pointerId, pointerType, pressure, buttons, timeStamp } = e;
      this.down({ clientX, clientY, pointerId, pointerType, pressure, buttons, timeStamp, button: 0 }, rect);
      return;
    }
    if (this.pinching) {
      const stored = this.touchPoints.get(e.pointerId);
      if (!stored) return;
      const before = this.fingerSpread();
      const point = this.toBoard(e, rect);
      this.touchPoints.set(e.pointerId, { x: point.sx, y: point.sy });
      const after = this.fingerSpread();
      if (this.touchPoints.size >= 2 && before && before.distance > 0 && after) {
        host.camera.panBy((point.sx - stored.x) / 2, (point.sy - stored.y) / 2);
        host.camera.zoomAt(after.distance / before.distance, after.midX, after.midY);
        host.redraw();
      }
      return;
    }
    const g = this.gesturePointer;
    if (g && g.id === e.pointerId) {
      const point = this.toBoard(e, rect);
      host.camera.panBy(point.sx - g.x, point.sy - g.y);
      this.gesturePointer = { id: g.id, x: point.sx, y: point.sy };
      host.redraw();
      host.viewMoved();
      return;
    }
    if (this.activePointer === null) {
      if (host.tool.id === "eraser") host.tool.onPointerMove(this.toBoard(e, rect), host.context);
      return;
    }
    if (e.pointerId !== this.activePointer) return;
    // Another button pressed, or the press let go where the page never saw
    // it (a menu or another window took the release): the stroke ends where
    // it last was, and this move draws nothing.
    if (e.buttons !== undefined && this.activeButtons !== undefined && e.buttons !== this.activeButtons) {
      this.endInterrupted();
      return;
    }
    const samples = coalesced.length > 0 ? coalesced : [e];
    for (const sample of samples) {
      this.lastPoint = this.toBoard(sample, rect);
      host.tool.onPointerMove(this.lastPoint, host.context);
    }
  }

  up(e: PointerLike, rect: ScreenRect): void {
    const { host } = this;
    this.held.delete(e.pointerId);
    const point = this.toBoard(e, rect);
    host.input.up(e.pointerId, pointerKind(e.pointerType), point.t);
    this.touchPoints.delete(e.pointerId);
    if (this.gesturePointer?.id === e.pointerId) this.gesturePointer = null;
    if (this.pinching) {
      // The release never reaches the tool, but it still frees its pointer.
      if (this.activePointer === e.pointerId) this.activePointer = null;
      if (this.touchPoints.size === 0) this.endPinch();
      return;
    }
    if (this.activePointer !== e.pointerId) return;
    this.activePointer = null;
    host.tool.onPointerUp(point, host.context);
  }

  /** The page lost the pointer it captured: a stroke still under way drops as if cancelled. */
  lost(e: Pick<PointerLike, "pointerId" | "pointerType">): void {
    const tracked =
      this.activePointer === e.pointerId || this.gesturePointer?.id === e.pointerId || this.touchPoints.has(e.pointerId);
    if (tracked) this.cancel(e);
  }

  private endInterrupted(): void {
    const { host } = this;
    const point = this.lastPoint;
    this.activePointer = null;
    if (point) host.tool.onPointerUp(point, host.context);
    else host.tool.onCancel(host.context);
  }

  cancel(e: Pick<PointerLike, "pointerId" | "pointerType">): void {
    const { host } = this;
    this.held.delete(e.pointerId);
    host.input.up(e.pointerId, pointerKind(e.pointerType), host.now());
    this.touchPoints.delete(e.pointerId);
    if (this.gesturePointer?.id === e.pointerId) this.gesturePointer = null;
    if (this.activePointer === e.pointerId) {
      this.activePointer = null;
      host.tool.onCancel(host.context);
    }
    if (this.pinching && this.touchPoints.size === 0) this.endPinch();
  }

  /** Ends the tool's stroke or drag in progress, as when the lesson changes under it. */
  cancelGesture(): void {
    if (this.activePointer !== null) this.host.tool.onCancel(this.host.context);
    this.activePointer = null;
  }

  private endPinch(): void {
    this.pinching = false;
    this.host.viewMoved();
  }

  private fingerSpread(): { distance: number; midX: number; midY: number } | null {
    const [a, b] = [...this.touchPoints.values()];
    if (!a || !b) return null;
    return { distance: Math.hypot(a.x - b.x, a.y - b.y), midX: (a.x + b.x) / 2, midY: (a.y + b.y) / 2 };
  }
}
