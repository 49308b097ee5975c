import { useLayoutEffect, useRef, useState } from "react";
import {
  CAPTION_JOURNEY_NAMES,
  CAPTION_OFFSET,
  CENTRE_RADIUS,
  INNER,
  OUTER,
  RING_BOX,
  fitRing,
  polar,
  ringArc,
  ringItems,
  wedgePath,
  wedgeSpans,
} from "./ring";
import type { JourneyId, JourneyStep, RingEdge, RingEvent, RingState, RingVariant, Size } from "./ring";

interface RingProps {
  state: RingState;
  variant: RingVariant;
  edge: RingEdge;
  journey: JourneyId;
  step: JourneyStep;
  send(event: RingEvent): void;
  runSuggestion(command: string): void;
}

/** The command ring, drawn over the board area; nothing while closed. */
export function RadialRing({ state, variant, edge, journey, step, send, runSuggestion }: RingProps) {
  const backdropRef = useRef<HTMLDivElement>(null);
  const captionRef = useRef<HTMLDivElement>(null);
  // The board area's and the caption's sizes, measured before the first paint
  // so that the ring never shows cut by the area's edges.
  const [room, setRoom] = useState<{ area: Size; caption: Size } | null>(null);
  useLayoutEffect(() => {
    const area = backdropRef.current;
    const caption = captionRef.current;
    if (!area || !caption) return;
    const next = {
      area: { width: area.clientWidth, height: area.clientHeight },
      caption: { width: caption.offsetWidth, height: caption.offsetHeight },
    };
    const same = (a: Size, b: Size) => a.width === b.width && a.height === b.height;
    setRoom((old) => (old && same(old.area, next.area) && same(old.caption, next.caption) ? old : next));
  });
  if (state.kind === "closed") return null;
  const centre = room ? fitRing(state.x, state.y, room.area, room.caption) : state;
  const half = RING_BOX / 2;
  const c = half;
  const arc = ringArc(variant, edge);
  const items = ringItems(state);
  const inner = wedgeSpans(items.length, arc);
  const outer = wedgeSpans(step.ring3.length, arc);
  const inRing2 = state.kind === "ring2";
  return (
    <div className="radial-backdrop" data-testid="radial-menu" ref={backdropRef} onPointerDown={() => send({ type: "close" })}>
      <svg
        className={`radial-svg variant-${variant}`}
        role="menu"
        aria-label={`Vòng Lệnh — ${inRing2 ? "mục con" : "vòng 1"}`}
        width={RING_BOX}
        height={RING_BOX}
        viewBox={`0 0 ${RING_BOX} ${RING_BOX}`}
        style={{ left: centre.x - half, top: centre.y - half }}
        onPointerDown={(e) => e.stopPropagation()}
      >
        {items.map((item, k) => {
          const label = polar(c, c, INNER.label, inner[k].mid);
          return (
            <g
              key={item.id}
              className="radial-wedge ring1"
              role="menuitem"
              aria-label={`${item.title} (phím ${item.key})`}
              onClick={() => send({ type: "pick", id: item.id })}
            >
              <path d={wedgePath(c, c, INNER.r0, INNER.r1, inner[k])} />
              <text className="wedge-key" x={label.x} y={label.y - 6}>{item.key}</text>
              <text className="wedge-title" x={label.x} y={label.y + 8}>{item.title}</text>
              <text className="wedge-sub" x={label.x} y={label.y + 21}>{item.sub}</text>
            </g>
          );
        })}
        {step.ring3.map((s, k) => {
          const label = polar(c, c, OUTER.label, outer[k].mid);
          return (
            <g
              key={s.key}
              className="radial-wedge ring3"
              role="menuitem"
              aria-label={`${s.title} (phím ${s.key})`}
              onClick={() => runSuggestion(s.command)}
            >
              <path d={wedgePath(c, c, OUTER.r0, OUTER.r1, outer[k])} />
              <text className="wedge-key" x={label.x} y={label.y - 4}>{s.key}</text>
              <text className="wedge-title" x={label.x} y={label.y + 11}>{s.title}</text>
            </g>
          );
        })}
        <g
          className="radial-center"
          role="button"
          aria-label={inRing2 ? "Lùi về vòng 1 (phím 0)" : "Đóng (Esc)"}
          onClick={() => send({ type: inRing2 ? "back" : "close" })}
        >
          <circle cx={c} cy={c} r={CENTRE_RADIUS} />
          <text x={c} y={c - 2}>{inRing2 ? "0 · Lùi" : "Esc"}</text>
          <text className="wedge-sub" x={c} y={c + 13}>{step.label}</text>
        </g>
      </svg>
      <div
        className="radial-caption"
        ref={captionRef}
        style={{ left: centre.x + CAPTION_OFFSET.left, top: centre.y + CAPTION_OFFSET.top }}
      >
        {`Hành trình: ${CAPTION_JOURNEY_NAMES[journey]} · Q đóng/mở · 1–6 chọn · A/S/D/F gợi ý`}
      </div>
    </div>
  );
}

/** The anchor that opens the ring: a floating button (A), an edge tab (C), or nothing (B). */
export function RingAnchor({ variant, edge, open }: { variant: RingVariant; edge: RingEdge; open(x: number, y: number): void }) {
  if (variant === "B") return null;
  const className = variant === "A" ? "radial-anchor floating" : `radial-anchor edge-tab edge-${edge}`;
  return (
    <button
      type="button"
      className={className}
      aria-label="Mở Vòng Lệnh (phím Q)"
      title="Vòng Lệnh (Q)"
      onClick={(e) => {
        const parent = e.currentTarget.parentElement?.getBoundingClientRect();
        if (!parent) return;
        if (variant === "A") {
          const b = e.currentTarget.getBoundingClientRect();
          open(b.left + b.width / 2 - parent.left, b.top + b.height / 2 - parent.top);
        } else {
          open(edge === "right" ? parent.width - 8 : 8, parent.height / 2);
        }
      }}
    >
      ◎
    </button>
  );
}
