// The page's construction as SVG in page units. While the geometry tool is
// current it takes the pointer: a press on a free point that travels becomes
// a drag, anything else is a tap that runs one construction step.
import { useEffect, useMemo, useRef, type PointerEvent } from "react";
import type { GeometryObject } from "../document/types";
import { construction_step, line_extent, move_free_point, pick_geometry_object, resolve_geometry } from "../math/geometry";
import { GEO_STYLE, geometry_line_color, geometry_point_color } from "../math/geometryCanvas";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useGeometryStore } from "../stores/geometry";
import type { WidgetLayerProps } from "./types";

/** Screen pixels around an object within which a tap still finds it. */
export const HIT_PIXELS = 12;
/** Screen pixels a press on a free point travels before it is a drag. */
export const DRAG_PIXELS = 4;

interface Press {
  candidate: string | null;
  clientX: number;
  clientY: number;
  dragging: boolean;
}

/** Gives the teacher's pen colour to the lines, circles and derived points just built. */
function colourCreated(objects: GeometryObject[], created: readonly string[], color: string): GeometryObject[] {
  const fresh = new Set(created);
  return objects.map((o) => (fresh.has(o.id) && o.kind !== "point" ? { ...o, color } : o));
}

export function GeometryLayer({ page, api }: WidgetLayerProps) {
  const active = useBoardStore((s) => s.ui?.tool === "geometry");
  const pending = useGeometryStore((s) => s.pending);
  const selected = useGeometryStore((s) => s.selected);
  const list = page.geometry;
  const shapes = useMemo(() => resolve_geometry(list), [list]);
  const svgRef = useRef<SVGSVGElement>(null);
  const press = useRef<Press | null>(null);
  // Handlers read the newest figure, not the one of the render that bound them.
  const latest = useRef(list);
  latest.current = list;

  // The layer covers the page while its tool is current; the wheel still
  // pans and zooms the board as it does everywhere else.
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg || !active) return;
    const forward = (e: WheelEvent) => {
      const canvas = svg.closest(".viewport")?.querySelector(".board-canvas-wet");
      if (!canvas) return;
      e.preventDefault();
      canvas.dispatchEvent(new WheelEvent("wheel", e));
    };
    svg.addEventListener("wheel", forward, { passive: false });
    return () => svg.removeEventListener("wheel", forward);
  }, [active]);

  const toPage = (e: PointerEvent) => {
    const rect = svgRef.current!.getBoundingClientRect();
    return { x: (e.clientX - rect.left) / api.zoom, y: (e.clientY - rect.top) / api.zoom };
  };
  const pickAt = (at: { x: number; y: number }) => {
    const current = latest.current;
    return pick_geometry_object(current, resolve_geometry(current), at.x, at.y, HIT_PIXELS / api.zoom);
  };

  const onPointerDown = (e: PointerEvent<SVGSVGElement>) => {
    if (!active) return;
    e.stopPropagation();
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; its events still arrive.
    }
    const hit = pickAt(toPage(e));
    const free = hit !== null && latest.current.find((o) => o.id === hit)?.kind === "point";
    press.current = { candidate: free ? hit : null, clientX: e.clientX, clientY: e.clientY, dragging: false };
  };

  const onPointerMove = (e: PointerEvent<SVGSVGElement>) => {
    const p = press.current;
    if (!p?.candidate) return;
    if (!p.dragging && Math.hypot(e.clientX - p.clientX, e.clientY - p.clientY) < DRAG_PIXELS) return;
    p.dragging = true;
    const at = toPage(e);
    const id = p.candidate;
    api.changeGeometry((current) => move_free_point(current, id, at.x, at.y));
  };

  const onPointerUp = (e: PointerEvent<SVGSVGElement>) => {
    const p = press.current;
    press.current = null;
    if (!p || p.dragging) return;
    const at = toPage(e);
    const hit = pickAt(at);
    const store = useGeometryStore.getState();
    if (store.mode === "move") {
      store.select(hit);
      return;
    }
    const step = construction_step(latest.current, store.mode, store.pending, hit, at, api.newId);
    if (step.created.length > 0) {
      const objects = colourCreated(step.objects, step.created, api.penColor);
      api.changeGeometry(() => objects);
    }
    store.setPending(step.pending);
    if (step.error) useAppStore.getState().toast("info", step.error);
  };

  const marked = (id: string) => id === selected || pending.includes(id);
  const shown = list.flatMap((o) => {
    const s = shapes.get(o.id);
    return s && o.hidden !== true ? [{ o, s }] : [];
  });

  return (
    <svg
      ref={svgRef}
      className={active ? "geometry-layer active" : "geometry-layer"}
      role="group"
      aria-label={`Hình học: ${list.length} đối tượng`}
      width={page.width}
      height={page.height}
      viewBox={`0 0 ${page.width} ${page.height}`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => (press.current = null)}
    >
      {shown.map(({ o, s }) => {
        const stroke = marked(o.id) ? GEO_STYLE.highlightColor : geometry_line_color(o);
        const common = { "data-id": o.id, stroke, strokeWidth: GEO_STYLE.strokeWidth, strokeLinecap: "round" as const };
        if (s.type === "line") {
          const [a, b] = line_extent(s, page.width, page.height);
          return <line key={o.id} {...common} x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
        }
        if (s.type === "circle") return <circle key={o.id} {...common} cx={s.cx} cy={s.cy} r={s.r} fill="none" />;
        if (s.type === "polygon") {
          return <polygon key={o.id} {...common} strokeLinejoin="round" points={s.pts.map((p) => `${p.x},${p.y}`).join(" ")} fill={GEO_STYLE.polygonFill} />;
        }
        return null;
      })}
      {shown.map(({ o, s }) => {
        if (s.type !== "point") return null;
        const on = marked(o.id);
        return (
          <g key={o.id} data-id={o.id} className={o.kind === "point" ? "geo-point free" : "geo-point"}>
            <circle
              cx={s.x}
              cy={s.y}
              r={on ? GEO_STYLE.activePointRadius : GEO_STYLE.pointRadius}
              fill={on ? GEO_STYLE.highlightColor : geometry_point_color(o)}
            />
            <text className="geo-label" x={s.x + GEO_STYLE.labelOffset.x} y={s.y + GEO_STYLE.labelOffset.y} fill={geometry_point_color(o)}>
              {s.label}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
