// Slides are converted by the desktop app only.
import { makeAppError } from "../errors/appError";
import type { PresentationPort } from "../ports/types";
import { reject } from "./context";

export function previewPresentationPort(): PresentationPort {
  return {
    importPresentation: () =>
      reject(makeAppError("E_UNSUPPORTED", "Nhập bài trình chiếu chỉ chạy trong ứng dụng desktop.")),
  };
}
