import { ChevronDown, ChevronUp } from "lucide-react";
import { useRef, type ComponentType, type KeyboardEvent } from "react";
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

/** The tab a key moves to from tab `at` of `count`, as a tab list does (round at the ends), or null for any other key. */
export function tabAfterKey(key: string, at: number, count: number): number | null {
  switch (key) {
    case "ArrowRight":
      return (at + 1) % count;
    case "ArrowLeft":
      return (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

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
  const tabButtons = useRef<(HTMLButtonElement | null)[]>([]);
  // The arrows, Home and End move between the tabs and show the one reached;
  // only the shown tab is in the Tab order.
  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const at = tabButtons.current.findIndex((b) => b === event.target);
    const next = at < 0 ? null : tabAfterKey(event.key, at, TABS.length);
    if (next === null) return;
    event.preventDefault();
    app.setRibbonTab(TABS[next].id);
    tabButtons.current[next]?.focus();
  };

  return (
    <section className="docs-ribbon" aria-label="Dải công cụ">
      <div className="ribbon-tabs-row">
        <div role="tablist" aria-label="Nhóm chức năng" className="ribbon-tabs" onKeyDown={onTabKey}>
          {TABS.map((t, i) => {
            const selected = t.id === tab && !collapsed;
            return (
              <button
                key={t.id}
                ref={(b) => {
                  tabButtons.current[i] = b;
                }}
                type="button"
                role="tab"
                aria-selected={selected}
                tabIndex={t.id === tab ? 0 : -1}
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
