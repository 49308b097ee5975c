// The 3-D model library is fetched and converted by the desktop app only.
import { makeAppError } from "../errors/appError";
import type { NvidiaPort } from "../ports/types";
import { reject, run } from "./context";

export function previewNvidiaPort(): NvidiaPort {
  return {
    catalog: () => run(() => ["bottle_laboratory_a01", "book_open_a01", "airSystem_compressor_a01"]),
    listCached: () => run(() => []),
    fetch: () =>
      reject(makeAppError("E_UNSUPPORTED", "Tải mô hình NVIDIA chỉ chạy trong ứng dụng desktop.")),
    convertPicked: () => reject(makeAppError("E_UNSUPPORTED")),
  };
}
