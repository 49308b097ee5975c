// Fixed lists shared by the ribbon, the draw dock and the presentation toolbar.
import {
  Crosshair,
  DraftingCompass,
  Eraser,
  Hand,
  Highlighter,
  Lasso,
  MousePointer2,
  PenLine,
  Shapes,
  Sparkles,
  Type,
  type LucideIcon,
} from "lucide-react";
import type { DrawStyle, ShapeKind, ToolId } from "../board/tools";

export interface ToolButton {
  id: ToolId;
  label: string;
  letter?: string;
  Icon: LucideIcon;
}

const t = (id: ToolId, label: string, Icon: LucideIcon, letter?: string): ToolButton => ({ id, label, Icon, letter });

export const RIBBON_TOOLS: readonly ToolButton[] = [
  t("select", "Chọn", MousePointer2, "V"),
  t("pen", "Bút viết", PenLine, "P"),
  t("smart-pen", "Chữ đẹp", Sparkles),
  t("highlighter", "Dạ quang", Highlighter, "H"),
  t("eraser", "Tẩy", Eraser, "E"),
  t("lasso", "Lasso", Lasso, "L"),
  t("shape", "Hình nhanh", Shapes),
  t("laser", "Laser", Crosshair),
  t("pan", "Kéo bảng", Hand),
];

export const DOCK_TOOLS: readonly ToolButton[] = [
  t("pen", "Bút viết", PenLine, "P"),
  t("smart-pen", "Bút chữ đẹp", Sparkles),
  t("highlighter", "Bút dạ quang", Highlighter, "H"),
  t("eraser", "Tẩy", Eraser, "E"),
  t("lasso", "Khoanh Lasso", Lasso, "L"),
  t("select", "Chọn / kéo", MousePointer2, "V"),
  t("shape", "Hình vẽ nhanh", Shapes),
  t("geometry", "Dựng hình động", DraftingCompass),
  t("text", "Ô chữ", Type),
  t("pan", "Kéo bảng", Hand),
  t("laser", "Bút laser (không lưu nét)", Crosshair),
];

export const INK_COLORS = ["#0f172a", "#1d4ed8", "#dc2626", "#059669", "#facc15", "#ffffff"] as const;
export const STROKE_WIDTHS = [1.8, 2.5, 4.5, 8] as const;

export const SHAPE_KINDS: readonly { id: ShapeKind; label: string }[] = [
  { id: "line", label: "Đoạn thẳng" },
  { id: "arrow", label: "Mũi tên" },
  { id: "rect", label: "Chữ nhật" },
  { id: "ellipse", label: "Ellipse" },
  { id: "triangle", label: "Tam giác" },
  { id: "diamond", label: "Hình thoi" },
];

export const ERASER_MODES: readonly { id: DrawStyle["eraserMode"]; label: string; tip: string }[] = [
  { id: "partial", label: "Tẩy một phần", tip: "Chỉ xoá phần nét nằm dưới vòng tẩy" },
  { id: "stroke", label: "Tẩy cả nét", tip: "Xoá trọn nét mà vòng tẩy chạm vào" },
];

/** The engine's tool state with the values shown before the engine has published any. */
export function toolState(ui: { tool: ToolId; color: string; width: number; shapeKind: ShapeKind; eraserMode: DrawStyle["eraserMode"] } | null) {
  return {
    tool: ui?.tool ?? "pen",
    color: ui?.color ?? "#0f172a",
    width: ui?.width ?? 2.5,
    shapeKind: ui?.shapeKind ?? "rect",
    eraserMode: ui?.eraserMode ?? "partial",
  };
}
