// Freehand ink: pen, smart pen and highlighter. Holding the pen still at the
// end of a stroke turns it into a clean shape.
import { addElement } from "../document/edit";
import type { Shape, Stroke } from "../document/types";
import type { BoardPoint, TimerHandle, Tool, ToolContext } from "./tools";
import { smoothStroke, strokeBounds } from "../ink/geometry";
import { recogniseShape } from "../ink/recognise";

export const HOLD_MS = 550;
/** Moving this far (page units) from where the wait began starts it again. */
export const HOLD_SLOP = 4;
const DEFAULT_PRESSURE = 0.5;

export type PenId = "pen" | "smart-pen" | "highlighter";

export class PenTool implements Tool {
  pts: number[] = [];
  active = false;
  holdTimer: TimerHandle | null = null;
  holdX = 0;
  holdY = 0;
  /** When the pen came to the hold point, by the input's own time. */
  holdStamp = 0;
  /** The hold from the hold point has been judged: a shape, or none to find. */
  holdJudged = false;
  straight: Shape | null = null;
  strokeId = "";

  constructor(readonly id: PenId) {}

  private get isHighlighter(): boolean {
    return this.id === "highlighter";
  }

  private liveStroke(ctx: ToolContext, points: number[]): Stroke {
    return {
      id: this.strokeId,
      tool: this.isHighlighter ? "highlighter" : "pen",
      color: ctx.style.color,
      width: ctx.style.width,
      layer: "base",
      bbox: strokeBounds(points),
      points,
    };
  }

  onPointerDown(p: BoardPoint, ctx: ToolContext): void {
    this.active = true;
    this.straight = null;
    this.strokeId = ctx.newId("st");
    this.pts = [p.x, p.y, p.pressure > 0 ? p.pressure : DEFAULT_PRESSURE];
    ctx.setWet({ stroke: this.liveStroke(ctx, this.pts.slice()) });
    this.startHold(p, ctx);
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    if (!this.active) return;
    if (!this.heldBefore(p, ctx)) return;
    this.pts.push(p.x, p.y, p.pressure > 0 ? p.pressure : DEFAULT_PRESSURE);
    if (Math.hypot(p.x - this.holdX, p.y - this.holdY) >= HOLD_SLOP) this.startHold(p, ctx);
    else if (this.holdTimer === null && !this.holdJudged) this.startHold(p, ctx, this.holdStamp);
    ctx.setWet({ stroke: this.liveStroke(ctx, this.pts.slice()) });
  }

  onPointerUp(p: BoardPoint, ctx: ToolContext): void {
    if (!this.active) return;
    this.heldBefore(p, ctx);
    this.stopHold(ctx);
    this.active = false;
    ctx.setWet({ stroke: null, shapePreview: null });
    const shape = this.straight;
    this.straight = null;
    if (shape) {
      ctx.commit(addElement(ctx.doc, "shapes", shape));
      return;
    }
    const points = this.isHighlighter ? this.pts : smoothStroke(this.pts, 1);
    const stroke = this.liveStroke(ctx, points);
    ctx.appendStroke(stroke);
    if (this.id === "smart-pen") ctx.emitEvent({ type: "smart-stroke", strokeId: stroke.id });
  }

  onCancel(ctx: ToolContext): void {
    this.stopHold(ctx);
    this.active = false;
    this.straight = null;
    this.pts = [];
    ctx.setWet({ stroke: null, shapePreview: null });
  }

  onExit(ctx: ToolContext): void {
    this.onCancel(ctx);
  }

  /**
   * Settles the hold as of input made at `p`'s time, before the input is
   * taken: whether the pen had held still long enough by then, however late
   * the page got to run its timer or this input. A timer that ran while
   * input made within the wait was still on its way (a busy page) judged a
   * hold the pen never made: that input takes the shape back. False when the
   * input comes after a recognised hold, which ignores it.
   */
  private heldBefore(p: BoardPoint, ctx: ToolContext): boolean {
    const stamp = p.stamp ?? p.t;
    const held = stamp - this.holdStamp >= HOLD_MS;
    if (this.straight) {
      if (held) return false;
      this.straight = null;
      this.holdJudged = false;
      ctx.setWet({ stroke: this.liveStroke(ctx, this.pts.slice()), shapePreview: null });
      return true;
    }
    if (held && !this.holdJudged && !this.isHighlighter) this.onHold(ctx);
    return this.straight === null;
  }

  /** Starts the wait from `p`, made at `since` by the input's time (its own by default). */
  private startHold(p: BoardPoint, ctx: ToolContext, since = p.stamp ?? p.t): void {
    if (this.isHighlighter) return;
    this.stopHold(ctx);
    this.holdX = p.x;
    this.holdY = p.y;
    this.holdStamp = since;
    this.holdJudged = false;
    // Runs at once for a wait that is over by the input's time: input still
    // on its way may yet take it back.
    const left = since + HOLD_MS - (p.stamp ?? p.t);
    this.holdTimer = ctx.setTimer(() => this.onHold(ctx), Math.max(0, left));
  }

  private stopHold(ctx: ToolContext): void {
    if (this.holdTimer !== null) ctx.clearTimer(this.holdTimer);
    this.holdTimer = null;
  }

  private onHold(ctx: ToolContext): void {
    this.stopHold(ctx);
    this.holdJudged = true;
    if (!this.active) return;
    const shape = recogniseShape(this.pts, {
      id: ctx.newId("sh"),
      color: ctx.style.color,
      width: ctx.style.width,
      layer: "base",
    });
    if (!shape) return;
    this.straight = shape;
    ctx.setWet({ stroke: null, shapePreview: shape });
    ctx.emitEvent({ type: "straightened", kind: shape.kind });
  }
}
