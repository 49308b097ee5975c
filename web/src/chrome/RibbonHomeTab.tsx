import { FilePlus2, Image, Lasso, MousePointer2, RotateCcw, Sigma, Sparkles, Trash2, Type } from "lucide-react";
import { Group, PaperSelect, RibbonButton, Sep, toolButtons, type RibbonTabProps } from "./RibbonParts";

/** The home tab: selecting, the handwriting conversions, pages and paper. */
export function RibbonHomeTab({ doc, tools, dispatch }: RibbonTabProps) {
  const toolBtn = toolButtons(tools.tool, dispatch);
  const paged = doc.mode === "paged";
  return (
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
  );
}
