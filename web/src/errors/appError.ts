// The UI's mirror of the core's error value. Every failure a view can see is
// one of these; nothing else crosses a service boundary.

export const ERROR_CODES = [
  "E_INPUT",
  "E_ID",
  "E_NOT_FOUND",
  "E_CORRUPT",
  "E_VERSION",
  "E_TOO_LARGE",
  "E_IO",
  "E_FULL",
  "E_BUSY",
  "E_TOKEN",
  "E_CONSENT",
  "E_NO_KEY",
  "E_SECRET_STORE",
  "E_UNSUPPORTED",
  "E_LANG_UNAVAILABLE",
  "E_NETWORK",
  "E_TIMEOUT",
  "E_PROVIDER",
  "E_QUOTA",
] as const;

export type ErrorCode = (typeof ERROR_CODES)[number];

export const RETRYABLE_CODES: readonly ErrorCode[] = [
  "E_IO",
  "E_BUSY",
  "E_NETWORK",
  "E_TIMEOUT",
  "E_PROVIDER",
  "E_FULL",
];

export const DEFAULT_MESSAGES: Readonly<Record<ErrorCode, string>> = {
  E_INPUT: "Dữ liệu nhập chưa hợp lệ.",
  E_ID: "Mã sổ không hợp lệ.",
  E_NOT_FOUND: "Không tìm thấy mục cần mở.",
  E_CORRUPT: "Tệp sổ bị hỏng. Có thể khôi phục bản lưu trước.",
  E_VERSION: "Sổ được tạo bởi phiên bản Vellora mới hơn. Hãy cập nhật ứng dụng.",
  E_TOO_LARGE: "Tệp quá lớn.",
  E_IO: "Không đọc hoặc ghi được tệp. Hãy thử lại.",
  E_FULL: "Ổ đĩa đã đầy. Sổ chưa được lưu.",
  E_BUSY: "Ứng dụng đang bận. Hãy thử lại sau giây lát.",
  E_TOKEN: "Quyền truy cập tệp đã hết hạn. Hãy chọn lại tệp.",
  E_CONSENT: "Bạn chưa bật đồng ý gửi dữ liệu lên AI đám mây.",
  E_NO_KEY: "Chưa có khoá API. Hãy nhập khoá trong Cài đặt.",
  E_SECRET_STORE: "Không mở được kho khoá của máy tính. Hãy mở khoá (hoặc khởi động) kho khoá của màn hình làm việc, như GNOME Keyring hay KWallet, rồi thử lại.",
  E_UNSUPPORTED: "Máy này chưa hỗ trợ tính năng này.",
  E_LANG_UNAVAILABLE:
    "Máy chưa có dữ liệu nhận dạng chữ tiếng Việt. Hãy cài gói tesseract-ocr-vie rồi thử lại.",
  E_NETWORK: "Không kết nối được mạng.",
  E_TIMEOUT: "Yêu cầu quá thời gian chờ.",
  E_PROVIDER: "Nhà cung cấp AI báo lỗi.",
  E_QUOTA: "Đã hết lượt dùng AI cho phép. Hãy thử lại sau.",
};

export type DetailValue = string | number | boolean;
export type ErrorDetail = Record<string, DetailValue>;

/** The JSON form in which the core rejects a command. */
export interface ErrorObject {
  code: ErrorCode;
  message: string;
  retryable?: boolean;
  detail?: ErrorDetail;
}

export class AppError extends Error {
  readonly code: ErrorCode;
  readonly retryable: boolean;
  readonly detail: ErrorDetail;

  constructor(code: ErrorCode, message: string, retryable: boolean, detail: ErrorDetail = {}) {
    super(message);
    this.name = "AppError";
    this.code = code;
    this.retryable = retryable;
    this.detail = detail;
  }
}

const KNOWN = new Set<string>(ERROR_CODES);

export function makeAppError(
  code: ErrorCode,
  message?: string | null,
  detail: ErrorDetail = {},
): AppError {
  const text = message === undefined || message === null ? DEFAULT_MESSAGES[code] : message;
  return new AppError(code, text, RETRYABLE_CODES.includes(code), detail);
}

export function isErrorObject(value: unknown): value is ErrorObject {
  if (typeof value !== "object" || value === null) return false;
  const v = value as { code?: unknown; message?: unknown };
  return typeof v.code === "string" && KNOWN.has(v.code) && typeof v.message === "string";
}

function fromErrorObject(obj: ErrorObject): AppError {
  const retryable =
    typeof obj.retryable === "boolean" ? obj.retryable : RETRYABLE_CODES.includes(obj.code);
  const detail =
    typeof obj.detail === "object" && obj.detail !== null ? { ...obj.detail } : {};
  return new AppError(obj.code, obj.message, retryable, detail);
}

export function toAppError(value: unknown): AppError {
  if (value instanceof AppError) return value;
  if (isErrorObject(value)) return fromErrorObject(value);
  if (typeof value === "string" && value.startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(value);
      if (isErrorObject(parsed)) return fromErrorObject(parsed);
    } catch {
      // not an error object in text form; falls through to the generic failure
    }
  }
  return makeAppError("E_IO");
}

/**
 * The program's core could not be reached: the connection to it failed, or
 * its reply was cut short (the core stopped). An I/O failure like any other
 * failure of the bridge, in words that blame no file.
 */
export const CORE_UNREACHABLE_MESSAGE = "Không kết nối được với phần lõi của Vellora. Hãy thử lại hoặc mở lại ứng dụng.";

export function coreUnreachable(): AppError {
  return makeAppError("E_IO", CORE_UNREACHABLE_MESSAGE);
}

/** The text shown for an error: a blank message is replaced here, never at conversion. */
export function displayMessage(error: AppError): string {
  return error.message.trim() !== "" ? error.message : DEFAULT_MESSAGES[error.code];
}
