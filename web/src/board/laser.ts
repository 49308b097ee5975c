// The laser pointer: a glowing trail on the wet canvas that fades out and is
// never stored in the lesson.
import { LASER_FADE_MS } from "../render/renderer";
import type { BoardPoint, TimerHandle, Tool, ToolContext } from "./tools";

export const LASER_TICK_MS = 16;

export class LaserTool implements Tool {
  readonly id = "laser";
  /** x, y, time triples; a NaN point separates two drags so they are not joined. */
  pts: number[] = [];
  down = false;
  timer: TimerHandle | null = null;

  onPointerDown(p: BoardPoint, ctx: ToolContext): void {
    this.down = true;
    if (this.pts.length > 0) this.pts.push(NaN, NaN, ctx.now());
    this.pts.push(p.x, p.y, ctx.now());
    this.ensureTick(ctx);
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    if (!this.down) return;
    this.pts.push(p.x, p.y, ctx.now());
    this.ensureTick(ctx);
  }

  onPointerUp(): void {
    this.down = false;
  }

  onCancel(ctx: ToolContext): void {
    this.down = false;
    this.pts = [];
    if (this.timer !== null) ctx.clearTimer(this.timer);
    this.timer = null;
    ctx.setWet({ laser: null });
  }

  onExit(ctx: ToolContext): void {
    this.onCancel(ctx);
  }

  private ensureTick(ctx: ToolContext): void {
    if (this.timer === null) this.timer = ctx.setTimer(() => this.tick(ctx), LASER_TICK_MS);
  }

  private tick(ctx: ToolContext): void {
    this.timer = null;
    const now = ctx.now();
    let drop = 0;
    while (drop < this.pts.length && now - this.pts[drop + 2] >= LASER_FADE_MS) drop += 3;
    if (drop > 0) this.pts = this.pts.slice(drop);
    ctx.setWet({ laser: this.pts.length > 0 ? { pts: this.pts.slice(), now } : null });
    if (this.pts.length > 0 || this.down) this.ensureTick(ctx);
  }
}
