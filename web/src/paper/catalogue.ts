// The papers and covers compiled into the app. Keys are snake_case here,
// unlike the document's, because the catalogue is shared data.
import type { Locale } from "../base/uiSettings";

export type PaperCategory = "basic" | "notes" | "stem" | "study" | "teaching" | "planner";

export type GridSpec =
  | { type: "blank" }
  | { type: "lined"; spacing_px?: number; margin_top_px?: number; margin_left_px?: number; line_hex?: string; margin_line_hex?: string }
  | { type: "grid"; spacing_px?: number; major_every?: number; minor_hex?: string; major_hex?: string }
  | {
      type: "cartesian";
      spacing_px?: number;
      major_every?: number;
      origin_ratio?: [number, number];
      minor_hex?: string;
      major_hex?: string;
      axis_hex?: string;
    }
  | { type: "dots"; spacing_px?: number; dot_radius_px?: number; dot_hex?: string }
  | {
      type: "cornell";
      header_height_px?: number;
      cue_width_px?: number;
      summary_height_px?: number;
      line_spacing_px?: number;
      line_hex?: string;
      divider_hex?: string;
    }
  | { type: "planner_weekly"; columns?: number; header_height_px?: number; footer_height_px?: number; line_hex?: string; accent_hex?: string }
  | { type: "planner_daily"; start_hour?: number; end_hour?: number; timeline_width_px?: number; line_hex?: string; accent_hex?: string };

export interface PaperEntry {
  id: string;
  category: PaperCategory;
  name_vi: string;
  name_en: string;
  description_vi: string;
  description_en: string;
  background_hex: string;
  grid_spec: GridSpec;
}

export interface CoverEntry {
  id: string;
  name_vi: string;
  name_en: string;
  description_vi: string;
  description_en: string;
  primary_hex: string;
  spine_hex: string;
}

export const PAPERS: readonly PaperEntry[] = [
  {
    id: "white",
    category: "basic",
    name_vi: "Giấy trắng trơn",
    name_en: "Blank White",
    description_vi: "Trang trắng tối giản không dòng kẻ, phù hợp phác thảo tự do, vẽ sơ đồ tư duy và ghi ý tưởng tức thì bằng bút cảm ứng.",
    description_en: "Clean unruled sheet designed for freeform sketching, mind mapping, and rapid stylus capture.",
    background_hex: "#ffffff",
    grid_spec: { type: "blank" },
  },
  {
    id: "lined_wide",
    category: "notes",
    name_vi: "Kẻ ngang dòng rộng",
    name_en: "Wide Ruled",
    description_vi: "Giấy kẻ ngang khoảng cách dòng 9 mm trên nền kem dịu mắt, tối ưu cho chữ viết tay cỡ lớn khi ghi nhanh trong buổi họp hoặc trên lớp.",
    description_en: "9 mm wide-ruled lines on a soft warm paper base for comfortable large handwriting during meetings and lectures.",
    background_hex: "#fffdf9",
    grid_spec: { type: "lined", spacing_px: 36, margin_top_px: 72, margin_left_px: 96, line_hex: "#dbe3ee", margin_line_hex: "#f3b4b4" },
  },
  {
    id: "lined_narrow",
    category: "notes",
    name_vi: "Kẻ ngang tiêu chuẩn",
    name_en: "College Ruled",
    description_vi: "Giấy kẻ ngang 7 mm quen thuộc giúp trình bày nhiều nội dung hơn trên một trang khi tóm tắt sách, ghi chú học thuật và tài liệu dài.",
    description_en: "Standard 7 mm college-ruled spacing for dense lecture notes, book summaries, and long-form written explanations.",
    background_hex: "#ffffff",
    grid_spec: { type: "lined", spacing_px: 28, margin_top_px: 64, margin_left_px: 88, line_hex: "#e2e8f0", margin_line_hex: "#f5b8b8" },
  },
  {
    id: "grid_5mm",
    category: "stem",
    name_vi: "Ô vuông 5 mm",
    name_en: "5 mm Square Grid",
    description_vi: "Lưới ô vuông đều 5 mm hỗ trợ căn thẳng hàng công thức Toán, Vật lý, Hóa học và dựng hình học không gian chính xác.",
    description_en: "Uniform 5 mm square grid for aligning math equations, physics diagrams, and structured geometry sketches.",
    background_hex: "#ffffff",
    grid_spec: { type: "grid", spacing_px: 24, major_every: 5, minor_hex: "#e8eef6", major_hex: "#cbd5e1" },
  },
  {
    id: "dots_5mm",
    category: "notes",
    name_vi: "Lưới chấm bi 5 mm",
    name_en: "5 mm Dot Grid",
    description_vi: "Chấm dẫn hướng mảnh 5 mm vừa đủ căn thẳng dòng chữ và khung sơ đồ mà vẫn giữ trang giấy thoáng mắt cho ghi chép sáng tạo.",
    description_en: "Subtle 5 mm dot guides that keep handwriting and diagrams aligned while preserving an uncluttered page.",
    background_hex: "#fffdf9",
    grid_spec: { type: "dots", spacing_px: 24, dot_radius_px: 1.25, dot_hex: "#cbd5e1" },
  },
  {
    id: "cornell",
    category: "study",
    name_vi: "Ghi chú Cornell",
    name_en: "Cornell Notes",
    description_vi: "Bố cục 3 vùng chuẩn Cornell gồm cột Từ khóa bên trái, vùng Ghi chép chính bên phải và khung Tóm tắt cuối trang để ôn tập chủ động.",
    description_en: "Three-zone Cornell layout with a cue column, main notes region, and bottom summary block for active recall.",
    background_hex: "#ffffff",
    grid_spec: {
      type: "cornell",
      header_height_px: 84,
      cue_width_px: 300,
      summary_height_px: 136,
      line_spacing_px: 30,
      line_hex: "#e2e8f0",
      divider_hex: "#94a3b8",
    },
  },
  {
    id: "blackboard",
    category: "teaching",
    name_vi: "Bảng đen lớp học",
    name_en: "Classroom Blackboard",
    description_vi: "Nền bảng xanh rêu đậm độ tương phản cao cho Chế độ Dạy học, trình chiếu máy chiếu hoặc TV rõ nét với phấn trắng, vàng và xanh lam.",
    description_en: "High-contrast deep slate-green chalkboard surface crafted for Teaching Mode presentations with bright chalk ink.",
    background_hex: "#182c25",
    grid_spec: { type: "dots", spacing_px: 32, dot_radius_px: 1.1, dot_hex: "#28483d" },
  },
  {
    id: "planner_weekly",
    category: "planner",
    name_vi: "Kế hoạch tuần 7 ngày",
    name_en: "7-Day Weekly Planner",
    description_vi: "Lưới 7 cột từ Thứ Hai đến Chủ Nhật kèm khu vực Mục tiêu ưu tiên tuần và ghi chú tổng kết, phù hợp lên lịch học và quản lý công việc.",
    description_en: "Seven-day weekly spread paired with top weekly priorities and review notes for study schedules and sprint planning.",
    background_hex: "#fffdf9",
    grid_spec: { type: "planner_weekly", columns: 7, header_height_px: 78, footer_height_px: 140, line_hex: "#cbd5e1", accent_hex: "#2563eb" },
  },
  {
    id: "planner_daily",
    category: "planner",
    name_vi: "Lịch ngày theo giờ",
    name_en: "Hourly Daily Planner",
    description_vi: "Chia khung giờ chi tiết từ 06:00 đến 22:00 bên trái, kết hợp danh sách 3 mục tiêu trọng tâm và vùng ghi chú mở bên phải.",
    description_en: "Time-blocked 06:00 to 22:00 schedule paired with a top-3 focus checklist and open daily notes column.",
    background_hex: "#ffffff",
    grid_spec: { type: "planner_daily", start_hour: 6, end_hour: 22, timeline_width_px: 460, line_hex: "#e2e8f0", accent_hex: "#2563eb" },
  },
  {
    id: "stem_axes",
    category: "stem",
    name_vi: "Hệ trục tọa độ Oxy",
    name_en: "Cartesian Oxy Graph",
    description_vi: "Giấy đồ thị chia vạch chính phụ kết hợp sẵn hai trục tọa độ Ox, Oy có mũi tên và gốc tọa độ O cho khảo sát hàm số và đồ thị dao động.",
    description_en: "Millimeter coordinate grid with pre-drawn Ox and Oy axes for plotting mathematical functions and physics waveforms.",
    background_hex: "#ffffff",
    grid_spec: {
      type: "cartesian",
      spacing_px: 24,
      major_every: 4,
      origin_ratio: [0.5, 0.5],
      minor_hex: "#eef2f7",
      major_hex: "#cbd5e1",
      axis_hex: "#334155",
    },
  },
];

export const PAPER_CATEGORY_LABELS: Record<PaperCategory, { vi: string; en: string }> = {
  basic: { vi: "Cơ bản", en: "Basic" },
  notes: { vi: "Ghi chép", en: "Notes" },
  stem: { vi: "Toán & STEM", en: "Math & STEM" },
  study: { vi: "Ôn tập", en: "Study" },
  teaching: { vi: "Giảng dạy", en: "Teaching" },
  planner: { vi: "Kế hoạch", en: "Planner" },
};

export const COVERS: readonly CoverEntry[] = [
  {
    id: "cover_cobalt_classic",
    name_vi: "Xanh dương cổ điển",
    name_en: "Classic Cobalt",
    description_vi: "Bìa màu xanh lam nhận diện Vellora kèm gáy sổ tối màu và khung nhãn trắng sắc nét.",
    description_en: "Signature Vellora cobalt cover with a dark spine band and crisp white title label.",
    primary_hex: "#2563eb",
    spine_hex: "#1d4ed8",
  },
  {
    id: "cover_slate_minimal",
    name_vi: "Xám đá tối giản",
    name_en: "Minimal Slate",
    description_vi: "Tông xám trung tính chuyên nghiệp dành cho sổ tài liệu kỹ thuật, biên bản họp và ghi chép dự án.",
    description_en: "Neutral architectural slate cover tailored for engineering notes, meeting minutes, and project logs.",
    primary_hex: "#334155",
    spine_hex: "#1e293b",
  },
  {
    id: "cover_kraft_warm",
    name_vi: "Giấy kraft ấm",
    name_en: "Warm Kraft",
    description_vi: "Sắc nâu giấy thủ công mang cảm giác gần gũi như sổ tay truyền thống khi viết ghi chú đọc sách hằng ngày.",
    description_en: "Warm artisanal kraft finish inspired by classic pocket notebooks for everyday journaling and reading notes.",
    primary_hex: "#b45309",
    spine_hex: "#78350f",
  },
  {
    id: "cover_emerald_board",
    name_vi: "Xanh bảng học thuật",
    name_en: "Academic Board Green",
    description_vi: "Đồng bộ hoàn hảo với mẫu giấy bảng đen cho giáo án giảng dạy trên lớp và bộ bài tập ôn thi.",
    description_en: "Deep chalkboard green cover designed to pair cleanly with Teaching Mode lesson plans and exam packs.",
    primary_hex: "#166534",
    spine_hex: "#14532d",
  },
  {
    id: "cover_indigo_stem",
    name_vi: "Chàm STEM hình học",
    name_en: "STEM Indigo Grid",
    description_vi: "Họa tiết lưới hình học thanh mảnh trên nền xanh chàm dành riêng cho sổ bài giảng Toán, Vật lý và Tin học.",
    description_en: "Fine geometric lattice over deep indigo tailored for mathematics, physics, and computer science notebooks.",
    primary_hex: "#3730a3",
    spine_hex: "#312e81",
  },
  {
    id: "cover_terracotta_planner",
    name_vi: "Đất nung lập kế hoạch",
    name_en: "Terracotta Planner",
    description_vi: "Tông đất nung nổi bật trên kệ thư viện giúp nhận diện tức thì sổ kế hoạch tuần và mục tiêu cá nhân.",
    description_en: "Distinctive warm terracotta cover that makes weekly planners and goal trackers stand out on the shelf.",
    primary_hex: "#c2410c",
    spine_hex: "#9a3412",
  },
];

export const DEFAULT_COVER_ID = COVERS[0].id;
const DARK_PAPER_ID = "blackboard";

export function paperById(id: string): PaperEntry {
  return PAPERS.find((p) => p.id === id) ?? PAPERS[0];
}

type Named = { name_vi: string; name_en: string; description_vi: string; description_en: string };

export function paperName(entry: Named, locale: Locale): string {
  return locale === "en" ? entry.name_en : entry.name_vi;
}

export function paperDescription(entry: Named, locale: Locale): string {
  return locale === "en" ? entry.description_en : entry.description_vi;
}

export const coverName = paperName;
export const coverDescription = paperDescription;

export function isDarkPaper(id: string): boolean {
  return id === DARK_PAPER_ID;
}
