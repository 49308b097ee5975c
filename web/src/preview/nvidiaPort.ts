// The 3-D model library is fetched and converted by the desktop app only; the
// catalogue comes from the hub as there, fetched by the page itself.
import { makeAppError } from "../errors/appError";
import { createCatalogLoader } from "../ports/catalog";
import type { NvidiaPort } from "../ports/types";
import { reject, run } from "./context";

export function previewNvidiaPort(): NvidiaPort {
  return {
    catalog: createCatalogLoader(),
    listCached: () => run(() => []),
    fetch: () =>
      reject(makeAppError("E_UNSUPPORTED", "Tải mô hình NVIDIA chỉ chạy trong ứng dụng desktop.")),
    convertPicked: () =>
      reject(makeAppError("E_UNSUPPORTED", "Chuyển mô hình 3D chỉ chạy trong ứng dụng desktop.")),
  };
}
