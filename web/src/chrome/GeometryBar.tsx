// The construction toolbar: the modes, a hint for the one chosen, and the
// list of the shown page's objects with their hide and delete buttons.
import { useRef } from "react";
import { activePage } from "../document/edit";
import type { GeometryObject } from "../document/types";
import { describe_geometry_object, remove_with_dependents, resolve_geometry, set_geometry_hidden } from "../math/geometry";
import { useServices } from "../services/ServicesContext";
import { useBoardStore } from "../stores/board";
import { useGeometryStore, type GeometryMode } from "../stores/geometry";
import { withGeometry } from "../widgets/geometryEdit";
import { useClearOfControls } from "./clearOfControls";

export const GEOMETRY_MODES: readonly { mode: GeometryMode; label: string; hint: string }[] = [
  { mode: "move", label: "Chọn / kéo", hint: "Kéo điểm tự do để biến đổi hình; chạm để chọn." },
  { mode: "point", label: "Điểm", hint: "Chạm để đặt điểm" },
  { mode: "segment", label: "Đoạn", hint: "Chọn 2 điểm" },
  { mode: "line", label: "Đường thẳng", hint: "Chọn 2 điểm" },
  { mode: "ray", label: "Tia", hint: "Chọn điểm gốc rồi 1 điểm trên tia" },
  { mode: "circle", label: "Đường tròn", hint: "Chọn tâm rồi 1 điểm trên đường tròn" },
  { mode: "polygon", label: "Đa giác", hint: "Chọn các đỉnh, chạm lại đỉnh đầu để khép" },
  { mode: "midpoint", label: "Trung điểm", hint: "Chọn 2 điểm" },
  { mode: "intersection", label: "Giao điểm", hint: "Chọn 2 đường (đoạn, tia, đường thẳng, đường tròn)" },
  { mode: "perpendicular", label: "Vuông góc", hint: "Chọn 1 đường rồi 1 điểm" },
  { mode: "parallel", label: "Song song", hint: "Chọn 1 đường rồi 1 điểm" },
  { mode: "tangent", label: "Tiếp tuyến", hint: "Chọn đường tròn rồi 1 điểm ngoài đường tròn" },
];

export function GeometryBar() {
  const { engine } = useServices();
  const tool = useBoardStore((s) => s.ui?.tool);
  const doc = useBoardStore((s) => s.doc);
  const { mode, pending, selected, panelOpen, setMode, select, setPanelOpen } = useGeometryStore();
  const bar = useRef<HTMLDivElement>(null);
  const shown = tool === "geometry" && Boolean(doc);
  const spot = useClearOfControls(bar, shown, ".board-stack");
  if (!shown || !doc) return null;
  const list = activePage(doc).geometry;
  const shapes = resolve_geometry(list);
  const change = (fn: (current: GeometryObject[]) => GeometryObject[]) => engine.commit(withGeometry(engine.doc, fn));
  const remove = (id: string) => {
    change((current) => remove_with_dependents(current, id));
    if (selected === id) select(null);
  };
  const hint = GEOMETRY_MODES.find((m) => m.mode === mode)?.hint ?? "";

  return (
    <div
      ref={bar}
      className="geometry-bar"
      role="toolbar"
      aria-label="Dựng hình"
      style={spot ? { left: spot.left, top: spot.top, right: "auto" } : undefined}
    >
      <div className="geometry-modes">
        {GEOMETRY_MODES.map((m) => (
          <button key={m.mode} type="button" aria-pressed={m.mode === mode} className={m.mode === mode ? "active" : undefined} onClick={() => setMode(m.mode)}>
            {m.label}
          </button>
        ))}
        <button type="button" className="geometry-list-toggle" aria-expanded={panelOpen} onClick={() => setPanelOpen(!panelOpen)}>
          {panelOpen ? "Ẩn danh sách" : `Danh sách (${list.length})`}
        </button>
      </div>
      <p className="geometry-hint" aria-live="polite">
        {hint}
        {pending.length > 0 && ` · đã chọn ${pending.length}`}
        {selected !== null && (
          <button type="button" className="danger" onClick={() => remove(selected)}>
            Xoá đối tượng đã chọn
          </button>
        )}
      </p>
      {panelOpen && (
        <div className="geometry-list">
          {list.length === 0 ? (
            <p className="geometry-empty">Chưa có hình. Chọn một chế độ rồi chạm lên trang.</p>
          ) : (
            <ul>
              {list.map((o) => {
                const name = describe_geometry_object(o, list);
                const resolved = shapes.has(o.id);
                const classes = [o.id === selected ? "active" : "", resolved ? "" : "undefined"].filter(Boolean).join(" ");
                return (
                  <li key={o.id} className={classes || undefined}>
                    <button type="button" className="geometry-name" onClick={() => select(o.id)}>
                      {resolved ? name : `${name} (không xác định)`}
                    </button>
                    <button type="button" aria-pressed={o.hidden === true} onClick={() => change((current) => set_geometry_hidden(current, o.id, o.hidden !== true))}>
                      {o.hidden === true ? "Hiện" : "Ẩn"}
                    </button>
                    <button type="button" aria-label={`Xoá ${name}`} className="danger" onClick={() => remove(o.id)}>
                      Xoá
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
