import { X } from "lucide-react";
import { useMemo } from "react";
import type { VarTable } from "../document/types";
import { build_variation_layout, variation_interval_text } from "../math/layout";
import { itemLayer } from "./itemLayer";
import { MathHead, MathSvg } from "./MathSvg";
import type { OverlayApi } from "./types";

function VarTableNode({ item, api }: { item: VarTable; api: OverlayApi }) {
  const layout = useMemo(() => build_variation_layout(item), [item]);
  return (
    <div className="board-widget math-widget var-table" style={{ left: item.x, top: item.y, width: item.width }} onPointerDown={(e) => e.stopPropagation()}>
      <MathHead kind="varTables" item={item} api={api}>
        <span className="math-title">
          <b>Bảng biến thiên</b>
          {` y = ${item.expr} trên ${variation_interval_text(item)}`}
        </span>
        <button type="button" aria-label="Xoá bảng biến thiên" onClick={() => api.remove("varTables", item.id)}>
          <X size={14} />
        </button>
      </MathHead>
      {layout.errors.length > 0 ? (
        <p className="fn-error" role="alert">
          {layout.errors[0].message}
        </p>
      ) : (
        <MathSvg layout={layout} label={`Bảng biến thiên của y = ${item.expr}`} />
      )}
      <p className="math-note">Giá trị tính gần đúng, làm tròn 3 chữ số.</p>
    </div>
  );
}

export const VarTableLayer = itemLayer((page) => page.varTables, VarTableNode);
