/** What is new in this version, shown when an update check brings no notes. */
export const BUILT_IN_WHATS_NEW: readonly string[] = [
  "Bố cục làm việc mới với thanh công cụ năm thẻ: Trang đầu, Chèn, Vẽ, Toán & 3D, Xem.",
  "Mở song song nhiều sổ trên thanh Tab ngang, tìm lệnh nhanh Ctrl+K và Trang chủ mẫu giấy trực quan.",
  "Cột Trang thu nhỏ & Mục lục tự động bên trái, thước kẻ cm theo tỷ lệ thu phóng và thanh kéo Zoom góc dưới phải.",
  "Xem lịch sử lưu & khôi phục nhanh bản lưu trước (lesson.prev.json) ngay trên nhãn trạng thái lưu.",
  "Trợ lý AI (Ctrl+J) hỗ trợ cả khoá BYOK và 3 gói đăng ký CLI, cùng thông báo cập nhật ký số Ed25519.",
];
