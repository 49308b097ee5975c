import { useEffect, useMemo, useRef, useState } from "react";
import { activePage } from "../document/edit";
import { useBoardStore } from "../stores/board";
import { rulerTicks, type RulerTicks } from "./navigation";
import { useChromeDoc } from "./chromeDoc";

const BEFORE_MEASURE = { width: 1280, height: 800 };

function Track({ axis, ticks, length, paged }: { axis: "h" | "v"; ticks: RulerTicks; length: number; paged: boolean }) {
  const from = Math.max(0, ticks.pageStart);
  const to = Math.min(length, ticks.pageEnd);
  const along = axis === "h" ? "left" : "top";
  const size = axis === "h" ? "width" : "height";
  return (
    <div className={`ruler-track ruler-${axis}`}>
      {paged && to - from > 0 && <div className="ruler-page" style={{ [along]: from, [size]: to - from }} />}
      {ticks.ticks.map((tick) => (
        <div
          key={tick.cm}
          className={`ruler-tick-${axis} ${tick.major ? "major" : "minor"}`}
          style={{ [along]: Math.round(tick.pos) }}
        >
          {tick.label !== undefined && <span>{tick.label}</span>}
        </div>
      ))}
    </div>
  );
}

/** Centimetre rulers along the top and left edges of the board that follow zoom and panning. */
export function Rulers() {
  const ref = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState(BEFORE_MEASURE);
  const doc = useChromeDoc();
  const zoom = useBoardStore((s) => s.ui?.zoom ?? 1);
  const panX = useBoardStore((s) => s.ui?.panX ?? 0);
  const panY = useBoardStore((s) => s.ui?.panY ?? 0);
  const page = activePage(doc);
  const pageW = page.width;
  const pageH = page.height;

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setBox({ width: r.width, height: r.height });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const h = useMemo(() => rulerTicks(box.width, zoom, panX, pageW), [box.width, zoom, panX, pageW]);
  const v = useMemo(() => rulerTicks(box.height, zoom, panY, pageH), [box.height, zoom, panY, pageH]);
  const paged = doc.mode === "paged";
  return (
    <div className="board-rulers" ref={ref} aria-hidden="true">
      <div className="ruler-corner">cm</div>
      <Track axis="h" ticks={h} length={box.width} paged={paged} />
      <Track axis="v" ticks={v} length={box.height} paged={paged} />
    </div>
  );
}
