import { Pin } from "lucide-react";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { ColorSwatches, WidthButtons } from "./StylePickers";
import { Group, RibbonButton, Sep, type RibbonTabProps } from "./RibbonParts";
import { ERASER_MODES, RIBBON_TOOLS, SHAPE_KINDS } from "./tools";

/** The draw tab: the tools, ink colour and width, and the eraser and shape options. */
export function RibbonDrawTab({ tools, dispatch }: RibbonTabProps) {
  const { engine } = useServices();
  const drawDetached = useAppStore((s) => s.drawDetached);
  return (
    <>
      <Group>
        {RIBBON_TOOLS.map(({ id, label: text, letter, Icon }) => (
          <RibbonButton
            key={id}
            icon={Icon}
            text={text}
            title={letter ? `${text} (${letter})` : text}
            active={tools.tool === id}
            onClick={() => dispatch(id)}
          />
        ))}
      </Group>
      <Sep />
      <Group name="Màu mực">
        <ColorSwatches current={tools.color} labelPrefix="Màu mực " />
      </Group>
      <Sep />
      <Group name="Cỡ nét">
        <WidthButtons current={tools.width} labelPrefix="Cỡ nét " dot={(w) => Math.round(1.7 * w + 3)} />
      </Group>
      {tools.tool === "eraser" && (
        <>
          <Sep />
          <Group>
            {ERASER_MODES.map((m) => (
              <RibbonButton key={m.id} text={m.label} title={m.tip} active={tools.eraserMode === m.id} onClick={() => engine.setStyle({ eraserMode: m.id })} />
            ))}
          </Group>
        </>
      )}
      {tools.tool === "shape" && (
        <>
          <Sep />
          <select
            aria-label="Kiểu hình vẽ nhanh"
            value={tools.shapeKind}
            onChange={(e) => engine.setStyle({ shapeKind: e.target.value as (typeof SHAPE_KINDS)[number]["id"] })}
          >
            {SHAPE_KINDS.map((k) => (
              <option key={k.id} value={k.id}>
                {k.label}
              </option>
            ))}
          </select>
        </>
      )}
      <Sep />
      <button
        type="button"
        className={drawDetached ? "ribbon-btn active" : "ribbon-btn"}
        aria-pressed={drawDetached}
        title="Tách các công cụ vẽ thành thanh dọc nổi bên trái bảng"
        onClick={() => dispatch("view-detach-draw")}
      >
        <Pin size={14} aria-hidden="true" />
        <span className="ribbon-btn-text">{drawDetached ? "Đang tách dọc" : "Tách thanh dọc"}</span>
      </button>
    </>
  );
}
