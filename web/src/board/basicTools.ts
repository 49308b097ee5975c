// The shape, pan and text tools: each does one small thing with a drag or a tap.
import { addElement } from "../document/edit";
import type { Shape } from "../document/types";
import type { BoardPoint, Tool, ToolContext } from "./tools";

/** A drag no longer than this (page units) is a click and draws no shape. */
export const MIN_SHAPE_DRAG = 4;

export class ShapeTool implements Tool {
  readonly id = "shape";
  start: { x: number; y: number } | null = null;
  preview: Shape | null = null;

  onPointerDown(p: BoardPoint, ctx: ToolContext): void {
    this.start = { x: p.x, y: p.y };
    this.preview = null;
    ctx.setWet({ shapePreview: null });
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    const start = this.start;
    if (!start) return;
    const kind = ctx.style.shapeKind === "polygon" ? "rect" : ctx.style.shapeKind;
    this.preview = {
      id: this.preview?.id ?? ctx.newId("sh"),
      kind,
      color: ctx.style.color,
      width: ctx.style.width,
      layer: "base",
      points: [start.x, start.y, p.x, p.y],
    };
    ctx.setWet({ shapePreview: this.preview });
  }

  onPointerUp(_p: BoardPoint, ctx: ToolContext): void {
    const shape = this.preview;
    this.start = null;
    this.preview = null;
    ctx.setWet({ shapePreview: null });
    if (!shape) return;
    const [x1, y1, x2, y2] = shape.points;
    if (Math.hypot(x2 - x1, y2 - y1) > MIN_SHAPE_DRAG) ctx.commit(addElement(ctx.doc, "shapes", shape));
  }

  onCancel(ctx: ToolContext): void {
    this.start = null;
    this.preview = null;
    ctx.setWet({ shapePreview: null });
  }
}

export class PanTool implements Tool {
  readonly id = "pan";
  last: { sx: number; sy: number } | null = null;

  onPointerDown(p: BoardPoint): void {
    this.last = { sx: p.sx, sy: p.sy };
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    const last = this.last;
    if (!last) return;
    ctx.camera.panBy(p.sx - last.sx, p.sy - last.sy);
    this.last = { sx: p.sx, sy: p.sy };
    ctx.requestDry();
    ctx.publish();
  }

  onPointerUp(): void {
    this.last = null;
  }

  onCancel(): void {
    this.last = null;
  }
}

/** Asks whoever listens to open a text box where the pointer was released. */
export class TextTool implements Tool {
  readonly id = "text";
  onPointerDown(): void {}
  onPointerMove(): void {}
  onPointerUp(p: BoardPoint, ctx: ToolContext): void {
    ctx.emitEvent({ type: "place-text", x: p.x, y: p.y });
  }
  onCancel(): void {}
}
