import type { PointerEvent, ReactNode } from "react";
import { arrow_head, LINE_TONES, type MathLayout } from "../math/layout";
import { followPointer, movedFrame } from "./gestures";
import type { OverlayApi } from "./types";

export function MathSvg({ layout, label }: { layout: MathLayout; label: string }) {
  const { width: W, height: H } = layout;
  return (
    <svg className="math-svg" width={W} height={H} viewBox={`0 0 ${W} ${H}`} role="img" aria-label={label}>
      <rect x={0} y={0} width={W} height={H} fill="#ffffff" />
      {layout.lines.map((l, i) => {
        const pts: [number, number][] = [[l.x1, l.y1], [l.x2, l.y2]];
        if (l.tone === "arrow") pts.push(...arrow_head(l.x1, l.y1, l.x2, l.y2));
        const tone = LINE_TONES[l.tone];
        return <polyline key={`l${i}`} points={pts.map((p) => p.join(",")).join(" ")} stroke={tone.color} strokeWidth={tone.width} fill="none" />;
      })}
      {layout.curves.map((c, i) => (
        <polyline
          key={`c${i}`}
          points={c.pts.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(" ")}
          stroke={c.color}
          strokeWidth={2.2}
          strokeLinejoin="round"
          fill="none"
        />
      ))}
      {layout.dots.map((d, i) => (
        <circle key={`d${i}`} className="math-dot" cx={d.x} cy={d.y} r={4} fill={d.color}>
          <title>{d.label}</title>
        </circle>
      ))}
      {layout.texts.map((t, i) => (
        <text key={`t${i}`} x={t.x} y={t.y} textAnchor={t.anchor} className={`m-${t.tone}`}>
          {t.text}
        </text>
      ))}
    </svg>
  );
}

type MathKind = "graphs" | "varTables" | "calculators";

/** The drag handle of a mathematics widget; presses on its buttons and inputs stay theirs. */
export function MathHead({ kind, item, api, children }: { kind: MathKind; item: { id: string; x: number; y: number }; api: OverlayApi; children: ReactNode }) {
  const onDown = (e: PointerEvent) => {
    if ((e.target as HTMLElement).closest("button, input")) return;
    const start = { x: item.x, y: item.y };
    followPointer(e, (dx, dy) => api.update(kind, item.id, movedFrame(start, dx, dy, api.zoom)));
  };
  return (
    <div className="math-head" onPointerDown={onDown}>
      {children}
    </div>
  );
}
