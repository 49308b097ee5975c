import { ChevronDown, ChevronUp } from "lucide-react";
import type { ComponentType } from "react";
import { useDispatch } from "../commands/useCommands";
import { useAppStore, type RibbonTab } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { RibbonDrawTab } from "./RibbonDrawTab";
import { RibbonHomeTab } from "./RibbonHomeTab";
import { RibbonInsertTab } from "./RibbonInsertTab";
import { RibbonMathTab } from "./RibbonMathTab";
import { useCompactStrip, type RibbonTabProps } from "./RibbonParts";
import { RibbonViewTab } from "./RibbonViewTab";
import { toolState } from "./tools";
import { useChromeDoc } from "./chromeDoc";

const TABS: readonly { id: RibbonTab; label: string }[] = [
  { id: "home", label: "Trang đầu" },
  { id: "insert", label: "Chèn" },
  { id: "draw", label: "Vẽ" },
  { id: "math", label: "Toán & 3D" },
  { id: "view", label: "Xem" },
];

const STRIPS: Record<RibbonTab, ComponentType<RibbonTabProps>> = {
  home: RibbonHomeTab,
  insert: RibbonInsertTab,
  draw: RibbonDrawTab,
  math: RibbonMathTab,
  view: RibbonViewTab,
};

/** The tool band under the top bar while a notebook is open. */
export function Ribbon() {
  const dispatch = useDispatch();
  const tab = useAppStore((s) => s.ribbonTab);
  const collapsed = useAppStore((s) => s.ribbonCollapsed);
  // The tabs row only re-renders for its own state; its actions are read from the store when used.
  const app = useAppStore.getState();
  const ui = useBoardStore((s) => s.ui);
  const doc = useChromeDoc();
  const strip = useCompactStrip();
  const tools = toolState(ui);
  const label = TABS.find((t) => t.id === tab)?.label ?? "";
  const Strip = STRIPS[tab];

  return (
    <section className="docs-ribbon" aria-label="Dải công cụ">
      <div className="ribbon-tabs-row">
        <div role="tablist" aria-label="Nhóm chức năng" className="ribbon-tabs">
          {TABS.map((t) => {
            const selected = t.id === tab && !collapsed;
            return (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={selected}
                className={selected ? "ribbon-tab selected" : "ribbon-tab"}
                onClick={() => (selected ? app.setRibbonCollapsed(true) : app.setRibbonTab(t.id))}
              >
                {t.label}
              </button>
            );
          })}
        </div>
        <div className="ribbon-right">
          <div role="group" aria-label="Chế độ bảng" className="segmented">
            {(["paged", "infinite"] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                aria-pressed={doc.mode === mode}
                onClick={() => dispatch(mode === "paged" ? "view-paged" : "view-infinite")}
              >
                {mode === "paged" ? "Theo trang" : "Bảng vô hạn"}
              </button>
            ))}
          </div>
          <button
            type="button"
            className="ribbon-collapse"
            aria-label={collapsed ? "Mở rộng dải công cụ" : "Thu gọn dải công cụ"}
            title={collapsed ? "Mở rộng dải công cụ" : "Thu gọn dải công cụ"}
            onClick={() => app.setRibbonCollapsed(!collapsed)}
          >
            {collapsed ? <ChevronDown size={15} /> : <ChevronUp size={15} />}
          </button>
        </div>
      </div>
      {!collapsed && (
        <div ref={strip} role="toolbar" aria-label={`Công cụ ${label}`} className="ribbon-strip">
          <Strip doc={doc} tools={tools} dispatch={dispatch} />
        </div>
      )}
    </section>
  );
}
