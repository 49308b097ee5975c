import { ArrowUpLeft } from "lucide-react";
import { useDispatch } from "../commands/useCommands";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { ColorSwatches, WidthButtons } from "./StylePickers";
import { DOCK_TOOLS, ERASER_MODES, SHAPE_KINDS, toolState } from "./tools";

/** The drawing palette as a vertical bar at the left edge, for pen work on a tablet. */
export function DrawDock() {
  const { engine } = useServices();
  const dispatch = useDispatch();
  const ui = useBoardStore((s) => s.ui);
  const setDetached = useAppStore((s) => s.setDrawDetached);
  const tools = toolState(ui);
  return (
    <nav className="left-toolbar floating-draw-dock" aria-label="Thanh công cụ vẽ nổi">
      <button
        type="button"
        className="dock-return"
        aria-label="Gắn lại thanh vẽ lên dải công cụ ngang"
        title="Gắn lại thanh vẽ lên dải công cụ ngang phía trên"
        onClick={() => setDetached(false)}
      >
        <ArrowUpLeft size={16} aria-hidden="true" />
      </button>
      <hr className="dock-divider" />
      {DOCK_TOOLS.map(({ id, label, letter, Icon }) => (
        <button
          key={id}
          type="button"
          className={tools.tool === id ? "dock-tool active" : "dock-tool"}
          aria-label={letter ? `${label} (phím ${letter})` : label}
          title={letter ? `${label} (${letter})` : label}
          aria-pressed={tools.tool === id}
          onClick={() => dispatch(id)}
        >
          <Icon size={18} aria-hidden="true" />
        </button>
      ))}
      <hr className="dock-divider" />
      <ColorSwatches current={tools.color} labelPrefix="Màu " />
      <hr className="dock-divider" />
      <WidthButtons current={tools.width} labelPrefix="Nét " dot={(w) => 2 * w + 2} />
      {tools.tool === "eraser" && (
        <>
          <hr className="dock-divider" />
          {ERASER_MODES.map((m) => (
            <button
              key={m.id}
              type="button"
              className="dock-text-btn"
              title={m.tip}
              aria-pressed={tools.eraserMode === m.id}
              onClick={() => engine.setStyle({ eraserMode: m.id })}
            >
              {m.label}
            </button>
          ))}
        </>
      )}
      {tools.tool === "shape" && (
        <>
          <hr className="dock-divider" />
          {SHAPE_KINDS.map((k) => (
            <button
              key={k.id}
              type="button"
              className="dock-text-btn"
              aria-pressed={tools.shapeKind === k.id}
              onClick={() => engine.setStyle({ shapeKind: k.id })}
            >
              {k.label}
            </button>
          ))}
        </>
      )}
    </nav>
  );
}
