import { foldText } from "../text/fold";

// The command search's catalogue. Its order breaks ties in the ranking and is
// the order shown for an empty query.

export type InsertItem =
  | "pdf"
  | "presentation"
  | "image"
  | "video"
  | "web"
  | "model3d"
  | "graph"
  | "calculator"
  | "nvidia"
  | "formula";

export type ViewAction =
  | "toggle-outline"
  | "toggle-ruler"
  | "toggle-library"
  | "toggle-detach-draw"
  | "fit-page"
  | "zoom-100"
  | "present"
  | "toggle-theme"
  | "toggle-locale"
  | "mode-paged"
  | "mode-infinite";

export type UiAction =
  | "new-lesson"
  | "home"
  | "assistant"
  | "settings"
  | "feedback"
  | "save-history"
  | "check-update"
  | "export-png";

export type QuickAction =
  | { type: "command"; id: string }
  | { type: "tool"; id: string }
  | { type: "insert"; id: InsertItem }
  | { type: "view"; id: ViewAction }
  | { type: "ui"; id: UiAction };

export interface QuickCommand {
  id: string;
  title: string;
  category: string;
  keywords: string;
  shortcut?: string;
  requiresOpenDoc: boolean;
  action: QuickAction;
}

type Row = [string, string, string, string | undefined, boolean, QuickAction["type"], string, string];

const ROWS: readonly Row[] = [
  ["new-lesson", "Tạo sổ mới", "Tệp", undefined, false, "ui", "new-lesson", "tao so moi new notebook document"],
  ["go-home", "Mở màn hình Trang chủ mẫu giấy", "Tệp", undefined, false, "ui", "home", "trang chu home gallery mau giay"],
  ["save-history", "Xem lịch sử lưu & khôi phục bản trước", "Tệp", undefined, true, "ui", "save-history", "lich su luu khoi phuc prev version history backup"],
  ["export-pdf", "Xuất tệp PDF", "Tệp", undefined, true, "command", "export-pdf", "xuat pdf in tai ve share export"],
  ["export-png", "Xuất ảnh PNG trang hiện tại (nét 2x)", "Tệp", undefined, true, "ui", "export-png", "xuat anh png hinh trang export image"],
  ["export-study", "Xuất PDF kèm phiếu ôn tập", "Tệp", undefined, true, "command", "export-study", "xuat pdf phieu on tap study sheet"],
  ["backup-pack", "Sao lưu toàn bộ thư viện (.vellorabackup)", "Tệp", undefined, false, "command", "backup-pack", "sao luu backup vellorabackup"],
  ["tool-pen", "Bút viết tay", "Vẽ", "P", true, "tool", "pen", "but viet muc pen draw"],
  ["tool-smart-pen", "Bút chữ đẹp (tự nắn nét)", "Vẽ", undefined, true, "tool", "smart-pen", "but chu dep smart pen handwriting"],
  ["tool-highlighter", "Bút dạ quang đánh dấu", "Vẽ", "H", true, "tool", "highlighter", "da quang highlight to mau"],
  ["tool-eraser", "Tẩy nét vẽ", "Vẽ", "E", true, "tool", "eraser", "tay xoa net eraser"],
  ["tool-lasso", "Khoanh chọn Lasso", "Vẽ", "L", true, "tool", "lasso", "khoanh chon lasso vung"],
  ["tool-select", "Con trỏ chọn & di chuyển", "Trang đầu", "V", true, "tool", "select", "chon keo di chuyen select pointer"],
  ["tool-text", "Chèn ô văn bản gõ chữ", "Chèn", undefined, true, "tool", "text", "o chu van ban text box go phim"],
  ["tool-shape", "Vẽ hình cơ bản (đoạn, mũi tên, chữ nhật, tam giác)", "Vẽ", undefined, true, "tool", "shape", "hinh co ban chu nhat mui ten tam giac ellipse shape"],
  ["tool-laser", "Bút trình chiếu Laser", "Vẽ", undefined, true, "tool", "laser", "but laser trinh chieu chi bang"],
  ["tool-pan", "Bàn tay kéo bảng", "Xem", undefined, true, "tool", "pan", "keo bang ban tay pan"],
  ["beautify", "Chuyển nét viết tay sang chữ đẹp", "Trang đầu", undefined, true, "command", "beautify", "chuyen chu dep nhan dang ocr handwriting"],
  ["latex", "Chuyển nét viết tay sang công thức LaTeX", "Toán & 3D", undefined, true, "command", "latex", "cong thuc toan latex katex"],
  ["ins-formula", "Gõ & chèn công thức Toán (LaTeX / KaTeX)", "Toán & 3D", undefined, true, "insert", "formula", "go cong thuc toan latex katex phan so tich phan can bac hai formula"],
  ["restore-ink", "Khôi phục nét viết tay gốc", "Trang đầu", undefined, true, "command", "restore-ink", "khoi phuc net goc restore ink"],
  ["add-page", "Thêm trang mới", "Trang đầu", undefined, true, "command", "add-page", "them trang moi new page"],
  ["margin-note", "Thêm ghi chú lề (Comment)", "Chèn", undefined, true, "command", "margin-note", "ghi chu le nhan xet comment margin note"],
  ["ins-pdf", "Nhập tài liệu PDF vào sổ", "Chèn", undefined, true, "insert", "pdf", "nhap chen pdf tai lieu de thi"],
  ["ins-ppt", "Nhập bài trình chiếu PowerPoint / Keynote", "Chèn", undefined, true, "insert", "presentation", "nhap powerpoint pptx keynote slide"],
  ["ins-image", "Chèn ảnh từ máy", "Chèn", undefined, true, "insert", "image", "chen anh hinh photo image"],
  ["ins-video", "Chèn video bài giảng cục bộ", "Chèn", undefined, true, "insert", "video", "chen video mp4"],
  ["ins-web", "Nhúng trang web / YouTube", "Chèn", undefined, true, "insert", "web", "nhung web youtube link"],
  ["math-geo", "Dựng hình học động 2D (điểm, đường tròn, giao điểm)", "Toán & 3D", undefined, true, "tool", "geometry", "hinh hoc dong 2d compa giao diem trung diem tiep tuyen geometry"],
  ["math-graph", "Chèn khung đồ thị hàm số & bảng biến thiên", "Toán & 3D", undefined, true, "insert", "graph", "do thi ham so bang bien thien dao ham graph plot"],
  ["math-calc", "Mở máy tính khoa học trên trang", "Toán & 3D", undefined, true, "insert", "calculator", "may tinh bo tui khoa hoc calculator sin cos"],
  ["stem-ruler", "Bật / tắt thước kẻ trên bảng", "Toán & 3D", undefined, true, "command", "ruler", "thuoc ke thang stem ruler"],
  ["stem-protractor", "Bật / tắt thước đo góc", "Toán & 3D", undefined, true, "command", "protractor", "thuoc do goc protractor"],
  ["open-3d", "Chèn hình chóp không gian 3D (S.ABCD)", "Toán & 3D", undefined, true, "command", "open-3d", "hinh chop 3d khong gian net dut pyramid"],
  ["ins-nvidia", "Mở kho mô hình 3D NVIDIA SimReady", "Toán & 3D", undefined, true, "insert", "nvidia", "kho 3d nvidia simready openusd mo hinh khoa hoc"],
  ["ins-3d", "Nạp tệp mô hình 3D (GLB, OBJ, USD)", "Toán & 3D", undefined, true, "insert", "model3d", "nap tep 3d glb obj usd"],
  ["cls-timer", "Bật / tắt đồng hồ bấm giờ lớp học", "Chèn", undefined, true, "command", "timer", "dong ho bam gio dem nguoc timer lop hoc"],
  ["cls-picker", "Gọi tên học sinh ngẫu nhiên công bằng", "Chèn", undefined, true, "command", "random-name", "goi ten ngau nhien hoc sinh roster picker"],
  ["assistant", "Mở Trợ lý AI vẽ hình & soạn bài", "Trang đầu", "Ctrl+J", true, "ui", "assistant", "tro ly ai claude codex gemini ve do thi"],
  ["view-outline", "Ẩn / hiện cột Trang thu nhỏ & Mục lục", "Xem", undefined, true, "view", "toggle-outline", "cot trang thu nho muc luc outline navigation thumbnails"],
  ["view-ruler", "Ẩn / hiện thước kẻ lề trang (Ruler)", "Xem", undefined, true, "view", "toggle-ruler", "thuoc ke le trang ruler"],
  ["view-detach-draw", "Tách / gắn thanh công cụ vẽ nổi dọc bên trái", "Vẽ", undefined, true, "view", "toggle-detach-draw", "tach thanh ve noi doc ipad dock float toolbar"],
  ["view-fit", "Thu phóng vừa khít trang giấy", "Xem", undefined, true, "view", "fit-page", "vua trang fit page zoom"],
  ["view-100", "Đặt thu phóng về 100%", "Xem", undefined, true, "view", "zoom-100", "thu phong 100% zoom reset"],
  ["view-paged", "Chuyển sang chế độ Sổ theo trang", "Xem", undefined, true, "view", "mode-paged", "che do theo trang phan trang paged print layout"],
  ["view-infinite", "Chuyển sang chế độ Bảng vô hạn", "Xem", undefined, true, "view", "mode-infinite", "che do bang vo han infinite canvas"],
  ["view-present", "Bắt đầu trình chiếu toàn màn hình", "Xem", undefined, true, "view", "present", "trinh chieu toan man hinh fullscreen presentation"],
  ["view-theme", "Đổi giao diện Sáng / Tối", "Xem", undefined, false, "view", "toggle-theme", "giao dien sang toi dark light theme"],
  ["view-locale", "Đổi ngôn ngữ Tiếng Việt / English", "Xem", undefined, false, "view", "toggle-locale", "ngon ngu tieng viet english locale language i18n"],
  ["check-update", "Kiểm tra bản cập nhật Vellora mới", "Hệ thống", undefined, false, "ui", "check-update", "kiem tra cap nhat phien ban moi update whats new"],
  ["send-feedback", "Gửi góp ý & Báo lỗi (Feedback Kit)", "Hệ thống", undefined, false, "ui", "feedback", "gui gop y bao loi phan hoi beta feedback bug"],
  ["open-settings", "Mở Cài đặt & Khoá AI", "Hệ thống", undefined, false, "ui", "settings", "cai dat settings api key byok"],
  ["delete-page", "Xoá trang", "Trang đầu", undefined, true, "command", "delete-page", "xoa trang hien tai delete remove page"],
  ["view-library", "Cây thư viện", "Xem", undefined, true, "view", "toggle-library", "cay thu vien thu muc library folder drawer"],
];

export const QUICK_COMMANDS: readonly QuickCommand[] = ROWS.map(
  ([id, title, category, shortcut, requiresOpenDoc, type, target, keywords]) => ({
    id,
    title,
    category,
    keywords,
    ...(shortcut ? { shortcut } : {}),
    requiresOpenDoc,
    action: { type, id: target } as QuickAction,
  }),
);

const MAX_RESULTS = 12;
const EMPTY_QUERY_RESULTS = 10;

export interface Ranked {
  entry: QuickCommand;
  score: number;
}

export function rankCommands(query: string, lessonShown = true): Ranked[] {
  const candidates = QUICK_COMMANDS.filter((c) => lessonShown || !c.requiresOpenDoc);
  const q = foldText(query).trim();
  if (q === "") return candidates.slice(0, EMPTY_QUERY_RESULTS).map((entry) => ({ entry, score: 0 }));
  const words = q.split(/\s+/);
  const ranked: Ranked[] = [];
  for (const entry of candidates) {
    const title = foldText(entry.title);
    const searched = `${title} ${foldText(entry.category)} ${foldText(entry.keywords)}`;
    if (!words.every((w) => searched.includes(w))) continue;
    let score = 10;
    if (title.startsWith(q)) score += 40;
    else if (title.includes(q)) score += 25;
    if (words.every((w) => title.includes(w))) score += 15;
    ranked.push({ entry, score });
  }
  // Array sort is stable, so equal scores keep catalogue order.
  return ranked.sort((a, b) => b.score - a.score).slice(0, MAX_RESULTS);
}

export function searchCommands(query: string, lessonShown = true): QuickCommand[] {
  return rankCommands(query, lessonShown).map((r) => r.entry);
}
