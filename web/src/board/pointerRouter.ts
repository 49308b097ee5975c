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
}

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
    };
  }

  down(e: PointerLike, rect: ScreenRect): void {
    const { host } = this;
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
    host.tool.onPointerDown(point, host.context);
  }

  move(e: PointerLike, rect: ScreenRect, coalesced: readonly PointerLike[] = []): void {
    const { host } = this;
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
    const samples = coalesced.length > 0 ? coalesced : [e];
    for (const sample of samples) host.tool.onPointerMove(this.toBoard(sample, rect), host.context);
  }

  up(e: PointerLike, rect: ScreenRect): void {
    const { host } = this;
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

  cancel(e: Pick<PointerLike, "pointerId" | "pointerType">): void {
    const { host } = this;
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
