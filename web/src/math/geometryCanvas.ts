// The plane construction drawn on a 2-D canvas in page units, for exported
// pages. The board shows the same figure as SVG with the same measures.
import type { GeometryObject } from "../document/types";
import { line_extent, resolve_geometry, type GeoShape } from "./geometry";

export const GEO_STYLE = {
  lineColor: "#1d4ed8",
  highlightColor: "#f59e0b",
  freePointColor: "#0f172a",
  derivedPointColor: "#475569",
  polygonFill: "rgba(29, 78, 216, 0.06)",
  strokeWidth: 2,
  pointRadius: 4.5,
  activePointRadius: 6.5,
  labelOffset: { x: 7, y: -7 },
} as const;

export const GEO_LABEL_FONT = 'italic 16px "Times New Roman", serif';

/** The colour of a point when nothing highlights it. */
export function geometry_point_color(o: GeometryObject): string {
  if (o.kind !== "point") return GEO_STYLE.derivedPointColor;
  return typeof o.color === "string" && o.color !== "" ? o.color : GEO_STYLE.freePointColor;
}

/** The stroke colour of a line, circle or polygon when nothing highlights it. */
export function geometry_line_color(o: GeometryObject): string {
  return typeof o.color === "string" && o.color !== "" ? o.color : GEO_STYLE.lineColor;
}

function traceShape(ctx: CanvasRenderingContext2D, s: GeoShape, width: number, height: number): void {
  ctx.beginPath();
  if (s.type === "line") {
    const [a, b] = line_extent(s, width, height);
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
  } else if (s.type === "circle") {
    ctx.arc(s.cx, s.cy, s.r, 0, 2 * Math.PI);
  } else if (s.type === "polygon") {
    s.pts.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
    ctx.closePath();
  }
}

/** Draws a page's figure: lines, circles and polygon outlines first, then the points with their labels. */
export function draw_geometry_canvas(ctx: CanvasRenderingContext2D, objects: readonly GeometryObject[], width: number, height: number): void {
  if (objects.length === 0) return;
  const shapes = resolve_geometry(objects);
  const shown = objects.flatMap((o) => {
    const s = shapes.get(o.id);
    return s && o.hidden !== true ? [{ o, s }] : [];
  });
  ctx.save();
  ctx.lineWidth = GEO_STYLE.strokeWidth;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const { o, s } of shown) {
    if (s.type === "point") continue;
    ctx.strokeStyle = geometry_line_color(o);
    traceShape(ctx, s, width, height);
    ctx.stroke();
  }
  ctx.font = GEO_LABEL_FONT;
  for (const { o, s } of shown) {
    if (s.type !== "point") continue;
    const color = geometry_point_color(o);
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.arc(s.x, s.y, GEO_STYLE.pointRadius, 0, 2 * Math.PI);
    ctx.fill();
    if (s.label !== "") ctx.fillText(s.label, s.x + GEO_STYLE.labelOffset.x, s.y + GEO_STYLE.labelOffset.y);
  }
  ctx.restore();
}
