// The lesson's measuring instruments over whichever page is shown. Each
// change goes through the working form and is stored back as the lesson's
// stored form, so a hidden instrument is stored as null.
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { load_stem_tools, save_stem_tools, type StemKey, type WorkingStemTools } from "../document/stemTools";
import { followPointer, movedFrame } from "./gestures";
import {
  clamp_compass_radius,
  COMPASS_MAX_RADIUS,
  COMPASS_MIN_RADIUS,
  compass_circle,
  grid_positions,
  protractor_face_path,
  protractor_graduation,
  RULER_HEIGHT,
  RULER_SCALE_HEIGHT,
  ruler_line,
  ruler_ticks,
  stamped_shape,
  turned,
  with_tool,
  type StampSpec,
} from "./instruments";
import type { OverlayApi, WidgetLayerProps } from "./types";

interface ToolProps<K extends StemKey> {
  tool: WorkingStemTools[K];
  api: OverlayApi;
  update(change: Partial<WorkingStemTools[K]>): void;
  startMove(e: ReactPointerEvent): void;
  stamp(spec: StampSpec): void;
}

/** Presses inside it stay there: no move starts and the board does not draw. */
function Controls({ className, children }: { className: string; children: ReactNode }) {
  return (
    <div className={className} onPointerDown={(e) => e.stopPropagation()}>
      {children}
    </div>
  );
}

const CloseButton = ({ label, onClick }: { label: string; onClick(): void }) => (
  <button type="button" className="stem-close" aria-label={label} onClick={onClick}>
    ×
  </button>
);

function Ruler({ tool, api, update, startMove, stamp }: ToolProps<"ruler">) {
  return (
    <div
      className="board-widget stem-tool stem-ruler"
      data-testid="stem-ruler"
      style={{ left: tool.x, top: tool.y, width: tool.length, height: RULER_HEIGHT, transform: `rotate(${tool.angle}deg)` }}
      onPointerDown={startMove}
    >
      <svg className="stem-ruler-scale" width={tool.length} height={RULER_SCALE_HEIGHT} aria-hidden="true">
        {ruler_ticks(tool.length).map((t) => (
          <g key={t.x}>
            <line x1={t.x} y1={0} x2={t.x} y2={t.length} stroke="#78350f" />
            {t.label !== null && (
              <text x={t.x - 4} y={23} fontSize={9} fill="#78350f">
                {t.label}
              </text>
            )}
          </g>
        ))}
      </svg>
      <Controls className="stem-controls stem-ruler-controls">
        <span>Thước · {Math.round(tool.angle)}°</span>
        <button type="button" onClick={() => update({ angle: turned(tool.angle) })}>
          +15°
        </button>
        <button type="button" onClick={() => stamp(ruler_line(tool, api.penColor, api.penWidth))}>
          Kẻ thẳng
        </button>
        <CloseButton label="Ẩn thước kẻ" onClick={() => update({ visible: false })} />
      </Controls>
    </div>
  );
}

function Protractor({ tool, update, startMove }: ToolProps<"protractor">) {
  const R = tool.radius;
  return (
    <div
      className="board-widget stem-tool stem-protractor"
      data-testid="stem-protractor"
      style={{
        left: tool.x,
        top: tool.y,
        width: 2 * R,
        height: R + 30,
        transform: `rotate(${tool.angle}deg)`,
        transformOrigin: `${R}px ${R}px`,
      }}
      onPointerDown={startMove}
    >
      <svg width={2 * R} height={R} aria-hidden="true">
        <path d={protractor_face_path(R)} fill="rgba(219, 234, 254, 0.72)" stroke="#1d4ed8" strokeWidth={1.6} />
        {protractor_graduation(R).map((g) => (
          <g key={g.degrees}>
            <line x1={g.x1} y1={g.y1} x2={g.x2} y2={g.y2} stroke="#1e3a8a" />
            {g.label && (
              <text x={g.label.x} y={g.label.y} fontSize={10} fill="#1e3a8a" textAnchor="middle" dominantBaseline="middle">
                {g.label.text}
              </text>
            )}
          </g>
        ))}
        <circle cx={R} cy={R} r={3.5} fill="#dc2626" />
      </svg>
      <Controls className="stem-controls stem-protractor-controls">
        <button type="button" onClick={() => update({ angle: turned(tool.angle) })}>
          Xoay +15° ({Math.round(tool.angle)}°)
        </button>
        <CloseButton label="Ẩn thước đo góc" onClick={() => update({ visible: false })} />
      </Controls>
    </div>
  );
}

function Compass({ tool, api, update, startMove, stamp }: ToolProps<"compass">) {
  const r = tool.radius;
  return (
    <div
      className="board-widget stem-tool stem-compass"
      data-testid="stem-compass"
      style={{ left: tool.x - r, top: tool.y - r, width: 2 * r, height: 2 * r }}
      onPointerDown={startMove}
    >
      <Controls className="stem-compass-card">
        <span>R={r}px</span>
        <input
          type="range"
          aria-label="Bán kính com-pa"
          min={COMPASS_MIN_RADIUS}
          max={COMPASS_MAX_RADIUS}
          value={r}
          onChange={(e) => update({ radius: clamp_compass_radius(Number(e.target.value)) })}
        />
        <button type="button" onClick={() => stamp(compass_circle(tool, api.penColor, api.penWidth))}>
          Vẽ tròn
        </button>
        <CloseButton label="Ẩn com-pa" onClick={() => update({ visible: false })} />
      </Controls>
    </div>
  );
}

function Axes({ tool, update, startMove }: ToolProps<"axes2d">) {
  const { width: W, height: H, step } = tool;
  const cx = Math.round(W / 2);
  const cy = Math.round(H / 2);
  const grid = "rgba(100,116,139,0.22)";
  return (
    <div className="board-widget stem-tool stem-axes" data-testid="stem-axes" style={{ left: tool.x, top: tool.y, width: W, height: H }}>
      <svg width={W} height={H} aria-hidden="true">
        {grid_positions(W, step).map((x) => (
          <line key={`v${x}`} x1={x} y1={0} x2={x} y2={H} stroke={grid} />
        ))}
        {grid_positions(H, step).map((y) => (
          <line key={`h${y}`} x1={0} y1={y} x2={W} y2={y} stroke={grid} />
        ))}
        <line x1={12} y1={cy} x2={W - 12} y2={cy} stroke="#0f172a" strokeWidth={2} />
        <line x1={cx} y1={H - 12} x2={cx} y2={12} stroke="#0f172a" strokeWidth={2} />
        <polygon points={`${W - 8},${cy} ${W - 18},${cy - 5} ${W - 18},${cy + 5}`} fill="#0f172a" />
        <polygon points={`${cx},8 ${cx - 5},18 ${cx + 5},18`} fill="#0f172a" />
        <text x={W - 22} y={cy + 16} fontSize={13} fontWeight="bold" fill="#0f172a">
          x
        </text>
        <text x={cx + 10} y={20} fontSize={13} fontWeight="bold" fill="#0f172a">
          y
        </text>
        <text x={cx - 14} y={cy + 16} fontSize={12} fontWeight="bold" fill="#0f172a">
          O
        </text>
      </svg>
      <div className="stem-axes-handle">
        <span className="stem-axes-label" onPointerDown={startMove}>
          Hệ trục Oxy (kéo ở đây)
        </span>
        <Controls className="stem-axes-close">
          <CloseButton label="Ẩn hệ trục" onClick={() => update({ visible: false })} />
        </Controls>
      </div>
    </div>
  );
}

export function InstrumentLayer({ doc, api }: WidgetLayerProps) {
  const tools = load_stem_tools(doc.stemTools);
  const change = (edit: (w: WorkingStemTools) => WorkingStemTools) =>
    api.changeStemTools((stored) => save_stem_tools(edit(load_stem_tools(stored))));
  const propsFor = <K extends StemKey>(key: K): ToolProps<K> => ({
    tool: tools[key],
    api,
    update: (fields) => change((w) => with_tool(w, key, fields)),
    startMove: (e) => {
      e.stopPropagation();
      const start = { x: tools[key].x, y: tools[key].y };
      const zoom = api.zoom;
      followPointer(e, (dx, dy) => change((w) => with_tool(w, key, movedFrame(start, dx, dy, zoom) as Partial<WorkingStemTools[K]>)));
    },
    stamp: (spec) => api.append("shapes", stamped_shape(spec, api.newId)),
  });
  return (
    <>
      {tools.axes2d.visible && <Axes {...propsFor("axes2d")} />}
      {tools.ruler.visible && <Ruler {...propsFor("ruler")} />}
      {tools.protractor.visible && <Protractor {...propsFor("protractor")} />}
      {tools.compass.visible && <Compass {...propsFor("compass")} />}
    </>
  );
}
