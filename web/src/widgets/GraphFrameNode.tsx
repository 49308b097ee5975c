import { Eye, EyeOff, Plus, Table, Trash2, X, ZoomIn, ZoomOut } from "lucide-react";
import { useMemo, useState, type PointerEvent } from "react";
import type { GraphFrame, GraphFunction } from "../document/types";
import { build_graph_layout, compile_graph_expression, new_function_entry, new_variation_table, pan_view, zoom_view, ZOOM_IN, ZOOM_OUT } from "../math/layout";
import { followPointer } from "./gestures";
import { itemLayer } from "./itemLayer";
import { MathHead, MathSvg } from "./MathSvg";
import type { OverlayApi } from "./types";

function ExprField({ entry, onStore }: { entry: GraphFunction; onStore: (expr: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const store = () => {
    if (draft !== null && draft !== entry.expr) onStore(draft);
    setDraft(null);
  };
  return (
    <input
      className="expr-input"
      aria-label="Biểu thức hàm số"
      spellCheck={false}
      value={draft ?? entry.expr}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={store}
      onKeyDown={(e) => {
        if (e.key === "Enter") store();
        else if (e.key === "Escape") setDraft(null);
      }}
    />
  );
}

function GraphFrameNode({ item, api }: { item: GraphFrame; api: OverlayApi }) {
  const layout = useMemo(() => build_graph_layout(item), [item]);
  // A hidden entry shows no error, but a table of an expression that does not compile would show only one.
  const untabled = useMemo(
    () => new Set(item.functions.filter((f) => "error" in compile_graph_expression(f.expr)).map((f) => f.id)),
    [item.functions],
  );
  const setFunctions = (change: (fns: GraphFunction[]) => GraphFunction[]) =>
    api.update("graphs", item.id, (current) => ({ functions: change(current.functions) }));
  const editEntry = (id: string, change: Partial<GraphFunction>) => setFunctions((fns) => fns.map((f) => (f.id === id ? { ...f, ...change } : f)));
  const onPlotDown = (e: PointerEvent) => {
    const start = item.view;
    followPointer(e, (dx, dy) => api.update("graphs", item.id, { view: pan_view(start, dx / api.zoom, dy / api.zoom, item.width, item.height) }));
  };
  const addTable = (entry: GraphFunction) => {
    const y = item.y + 34 + 30 * item.functions.length + 34 + item.height + 16;
    api.append("varTables", new_variation_table({ x: item.x, y }, entry.expr, item.view.xMin, item.view.xMax, api.newId));
  };
  const list = item.functions.map((f) => `y = ${f.expr}`).join(", ");
  return (
    <div className="board-widget math-widget graph-frame" style={{ left: item.x, top: item.y, width: item.width }} onPointerDown={(e) => e.stopPropagation()}>
      <MathHead kind="graphs" item={item} api={api}>
        <span className="math-title">Đồ thị hàm số</span>
        <button type="button" aria-label="Phóng to" onClick={() => api.update("graphs", item.id, { view: zoom_view(item.view, ZOOM_IN) })}>
          <ZoomIn size={14} />
        </button>
        <button type="button" aria-label="Thu nhỏ" onClick={() => api.update("graphs", item.id, { view: zoom_view(item.view, ZOOM_OUT) })}>
          <ZoomOut size={14} />
        </button>
        <button type="button" aria-label="Xoá khung đồ thị" onClick={() => api.remove("graphs", item.id)}>
          <X size={14} />
        </button>
      </MathHead>
      <div className="fn-list">
        {item.functions.map((entry) => {
          const error = layout.errors.find((e) => e.id === entry.id)?.message;
          return (
            <div className="fn-row" key={entry.id}>
              <span className="fn-swatch" style={{ background: entry.color }} />
              <span className="fn-y">y =</span>
              <ExprField entry={entry} onStore={(expr) => editEntry(entry.id, { expr })} />
              <button
                type="button"
                aria-label={entry.hidden ? "Hiện đồ thị" : "Ẩn đồ thị"}
                aria-pressed={!!entry.hidden}
                onClick={() => editEntry(entry.id, { hidden: !entry.hidden })}
              >
                {entry.hidden ? <EyeOff size={14} /> : <Eye size={14} />}
              </button>
              <button type="button" aria-label="Lập bảng biến thiên" title="Bảng biến thiên" disabled={untabled.has(entry.id)} onClick={() => addTable(entry)}>
                <Table size={14} />
              </button>
              <button type="button" aria-label="Xoá hàm" onClick={() => setFunctions((fns) => fns.filter((f) => f.id !== entry.id))}>
                <Trash2 size={14} />
              </button>
              {error !== undefined && (
                <p className="fn-error" role="alert">
                  {error}
                </p>
              )}
            </div>
          );
        })}
        <button type="button" className="fn-add" onClick={() => setFunctions((fns) => [...fns, new_function_entry("", fns.length, api.newId)])}>
          <Plus size={14} /> Thêm hàm
        </button>
      </div>
      <div className="graph-plot" title="Kéo để dời hệ trục" onPointerDown={onPlotDown}>
        <MathSvg layout={layout} label={`Đồ thị ${list}`} />
      </div>
    </div>
  );
}

export const GraphFrameLayer = itemLayer((page) => page.graphs, GraphFrameNode);
