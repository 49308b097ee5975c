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
    this.startHold(p.x, p.y, ctx);
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    if (!this.active || this.straight) return;
    this.pts.push(p.x, p.y, p.pressure > 0 ? p.pressure : DEFAULT_PRESSURE);
    if (Math.hypot(p.x - this.holdX, p.y - this.holdY) >= HOLD_SLOP) this.startHold(p.x, p.y, ctx);
    ctx.setWet({ stroke: this.liveStroke(ctx, this.pts.slice()) });
  }

  onPointerUp(_p: BoardPoint, ctx: ToolContext): void {
    if (!this.active) return;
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

  private startHold(x: number, y: number, ctx: ToolContext): void {
    if (this.isHighlighter) return;
    this.stopHold(ctx);
    this.holdX = x;
    this.holdY = y;
    this.holdTimer = ctx.setTimer(() => this.onHold(ctx), HOLD_MS);
  }

  private stopHold(ctx: ToolContext): void {
    if (this.holdTimer !== null) ctx.clearTimer(this.holdTimer);
    this.holdTimer = null;
  }

  private onHold(ctx: ToolContext): void {
    this.holdTimer = null;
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
