import {
  Box,
  Calculator,
  ChartLine,
  ChevronDown,
  ChevronUp,
  Compass,
  DraftingCompass,
  FilePlus2,
  FileText,
  FolderOpen,
  Globe,
  Image,
  Lasso,
  Maximize2,
  MessageSquarePlus,
  Moon,
  MousePointer2,
  PanelLeft,
  PanelLeftOpen,
  Pin,
  Presentation,
  RotateCcw,
  Ruler,
  Sigma,
  Sparkles,
  Sun,
  Timer,
  Trash2,
  Type,
  Users,
  Video,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import type { ToolId } from "../board/tools";
import { useDispatch } from "../commands/useCommands";
import { activePage } from "../document/edit";
import { PAPERS, paperDescription, paperName } from "../paper/catalogue";
import { useServices } from "../shell/ServicesContext";
import { useAppStore, type RibbonTab } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import { ColorSwatches, WidthButtons } from "./StylePickers";
import { ERASER_MODES, RIBBON_TOOLS, SHAPE_KINDS, toolState } from "./tools";

const TABS: readonly { id: RibbonTab; label: string }[] = [
  { id: "home", label: "Trang đầu" },
  { id: "insert", label: "Chèn" },
  { id: "draw", label: "Vẽ" },
  { id: "math", label: "Toán & 3D" },
  { id: "view", label: "Xem" },
];

interface RibbonButtonProps {
  icon?: LucideIcon;
  text: string;
  title?: string;
  active?: boolean;
  disabled?: boolean;
  onClick(): void;
}

export function RibbonButton({ icon: Icon, text, title, active, disabled, onClick }: RibbonButtonProps) {
  return (
    <button
      type="button"
      className={active ? "ribbon-btn active" : "ribbon-btn"}
      title={title}
      aria-pressed={active === undefined ? undefined : active}
      disabled={disabled}
      onClick={onClick}
    >
      {Icon && <Icon size={15} aria-hidden="true" />}
      {text}
    </button>
  );
}

/** A run of related controls; a named group shows its name as a tooltip rather than as text, to leave the strip room. */
const Group = ({ children, name, className }: { children: ReactNode; name?: string; className?: string }) => (
  <div className={className ? `ribbon-group ${className}` : "ribbon-group"} role={name ? "group" : undefined} aria-label={name} title={name}>
    {children}
  </div>
);
const Sep = () => <span className="ribbon-sep" aria-hidden="true" />;

export function PaperSelect({ label, className }: { label: string; className?: string }) {
  const dispatch = useDispatch();
  const doc = useBoardStore((s) => s.doc);
  const locale = useSettingsStore((s) => s.locale);
  if (!doc) return null;
  return (
    <select
      className={className}
      aria-label={label}
      value={activePage(doc).paper}
      onChange={(e) => dispatch("set-paper", e.target.value)}
    >
      {PAPERS.map((p) => (
        <option key={p.id} value={p.id} title={paperDescription(p, locale)}>
          {paperName(p, locale)}
        </option>
      ))}
    </select>
  );
}

/** The tool band under the top bar while a notebook is open. */
export function Ribbon() {
  const { engine } = useServices();
  const dispatch = useDispatch();
  const tab = useAppStore((s) => s.ribbonTab);
  const collapsed = useAppStore((s) => s.ribbonCollapsed);
  // Only the view flags re-render the ribbon; its actions are read from the store when used.
  const flags = useAppStore(
    useShallow((s) => ({ drawDetached: s.drawDetached, outlineOpen: s.outlineOpen, drawerOpen: s.drawerOpen, showRuler: s.showRuler })),
  );
  const app = { ...useAppStore.getState(), ...flags };
  const ui = useBoardStore((s) => s.ui);
  const doc = useBoardStore((s) => s.doc);
  const theme = useSettingsStore((s) => s.theme);
  if (!doc) return null;
  const tools = toolState(ui);
  const setTool = (id: ToolId) => dispatch(id);
  const toolBtn = (id: ToolId, icon: LucideIcon, text: string) => (
    <RibbonButton icon={icon} text={text} active={tools.tool === id} onClick={() => setTool(id)} />
  );
  const paged = doc.mode === "paged";
  const label = TABS.find((t) => t.id === tab)?.label ?? "";

  const strips: Record<RibbonTab, ReactNode> = {
    home: (
      <>
        <Group>
          {toolBtn("select", MousePointer2, "Chọn (V)")}
          {toolBtn("lasso", Lasso, "Khoanh vùng (L)")}
          {toolBtn("text", Type, "Ô văn bản")}
        </Group>
        <Sep />
        <Group>
          <RibbonButton icon={Sparkles} text="Chuyển chữ đẹp" title="Nhận dạng nét tay đã chọn sang chữ đẹp" onClick={() => dispatch("beautify")} />
          <RibbonButton icon={Sigma} text="Sang LaTeX" title="Nhận dạng sang công thức toán KaTeX" onClick={() => dispatch("latex")} />
          <RibbonButton icon={RotateCcw} text="Nét gốc" title="Khôi phục nét viết tay gốc" onClick={() => dispatch("restore-ink")} />
          <RibbonButton icon={Image} text="Xuất PNG" title="Xuất trang hiện tại thành ảnh PNG nét (2x)" onClick={() => dispatch("export-png")} />
        </Group>
        <Sep />
        <Group>
          {paged && <RibbonButton icon={FilePlus2} text="Thêm trang" onClick={() => dispatch("add-page")} />}
          {paged && (
            <RibbonButton
              icon={Trash2}
              text="Xoá trang"
              disabled={doc.pages.length <= 1}
              onClick={() => dispatch("delete-page")}
            />
          )}
          <label className="ribbon-label">
            Mẫu giấy <PaperSelect label="Chọn mẫu giấy trang hiện tại" />
          </label>
        </Group>
      </>
    ),
    insert: (
      <>
        <Group>
          <RibbonButton icon={FileText} text="PDF" onClick={() => dispatch("ins-pdf")} />
          <RibbonButton icon={Presentation} text="Slide PPTX / Keynote" onClick={() => dispatch("ins-ppt")} />
          <RibbonButton icon={Image} text="Ảnh" onClick={() => dispatch("ins-image")} />
          <RibbonButton icon={Video} text="Video" onClick={() => dispatch("ins-video")} />
          <RibbonButton icon={Globe} text="Web / YouTube" onClick={() => dispatch("ins-web")} />
        </Group>
        <Sep />
        <Group>
          {toolBtn("text", Type, "Ô chữ")}
          <RibbonButton icon={Sigma} text="Công thức" title="Gõ công thức Toán / Lý / Hoá bằng LaTeX (KaTeX)" onClick={() => dispatch("ins-formula")} />
          <RibbonButton icon={MessageSquarePlus} text="Ghi chú lề" onClick={() => dispatch("margin-note")} />
        </Group>
        <Sep />
        <Group>
          <RibbonButton icon={Timer} text="Đồng hồ lớp" onClick={() => dispatch("timer")} />
          <RibbonButton icon={Users} text="Gọi tên" onClick={() => dispatch("random-name")} />
        </Group>
      </>
    ),
    draw: (
      <>
        <Group>
          {RIBBON_TOOLS.map(({ id, label: text, letter, Icon }) => (
            <RibbonButton
              key={id}
              icon={Icon}
              text={` ${text}`}
              title={letter ? `${text} (${letter})` : text}
              active={tools.tool === id}
              onClick={() => setTool(id)}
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
            <Group className="ribbon-stack">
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
          className={app.drawDetached ? "ribbon-btn active" : "ribbon-btn"}
          aria-pressed={app.drawDetached}
          title="Tách thành thanh công cụ nổi dọc bên trái khi viết bút trên iPad"
          onClick={() => dispatch("view-detach-draw")}
        >
          <Pin size={14} aria-hidden="true" />
          {app.drawDetached ? "Đang tách dọc" : "Tách thanh dọc"}
        </button>
      </>
    ),
    math: (
      <>
        <Group>
          <RibbonButton icon={Sigma} text="Gõ công thức" title="Gõ và chèn công thức Toán KaTeX" onClick={() => dispatch("ins-formula")} />
          {toolBtn("geometry", DraftingCompass, "Dựng hình 2D")}
          <RibbonButton icon={ChartLine} text="Đồ thị & BBT" onClick={() => dispatch("math-graph")} />
          <RibbonButton icon={Calculator} text="Máy tính" onClick={() => dispatch("math-calc")} />
        </Group>
        <Sep />
        <Group>
          <RibbonButton icon={Ruler} text="Thước kẻ" active={doc.stemTools.ruler !== null} onClick={() => dispatch("ruler")} />
          <RibbonButton icon={Compass} text="Đo góc" active={doc.stemTools.protractor !== null} onClick={() => dispatch("protractor")} />
        </Group>
        <Sep />
        <Group>
          <RibbonButton icon={Box} text="Hình chóp 3D" onClick={() => dispatch("open-3d")} />
          <RibbonButton icon={Box} text="Kho 3D NVIDIA" onClick={() => dispatch("ins-nvidia")} />
          <RibbonButton icon={Box} text="Tệp 3D (GLB/USD)" onClick={() => dispatch("ins-3d")} />
        </Group>
      </>
    ),
    view: (
      <>
        <Group>
          <RibbonButton icon={PanelLeft} text="Trang & Mục lục" active={app.outlineOpen} onClick={() => dispatch("view-outline")} />
          <RibbonButton icon={FolderOpen} text="Cây thư viện" active={app.drawerOpen} onClick={() => dispatch("view-library")} />
          <RibbonButton icon={Ruler} text="Thước kẻ lề" active={app.showRuler} onClick={() => dispatch("view-ruler")} />
          <RibbonButton icon={PanelLeftOpen} text="Thanh vẽ dọc" active={app.drawDetached} onClick={() => dispatch("view-detach-draw")} />
        </Group>
        <Sep />
        <Group>
          <RibbonButton icon={Maximize2} text="Vừa trang" onClick={() => dispatch("view-fit")} />
          <RibbonButton text="100%" onClick={() => dispatch("view-100")} />
          <RibbonButton icon={Presentation} text="Trình chiếu" onClick={() => dispatch("view-present")} />
        </Group>
        <Sep />
        <Group>
          <RibbonButton
            icon={theme === "dark" ? Sun : Moon}
            text={theme === "dark" ? "Chuyển nền Sáng" : "Chuyển nền Tối"}
            onClick={() => dispatch("view-theme")}
          />
        </Group>
      </>
    ),
  };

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
        <div role="toolbar" aria-label={`Công cụ ${label}`} className="ribbon-strip">
          {strips[tab]}
        </div>
      )}
    </section>
  );
}
