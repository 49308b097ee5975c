// The preview has no local handwriting engine.
import { makeAppError } from "../errors/appError";
import type { HandwritingPort } from "../ports/types";
import { reject, run } from "./context";

export function previewHandwritingPort(): HandwritingPort {
  return {
    capabilities: () =>
      run(() => ({
        platform: "web",
        localEngine: "none",
        supportsVietnameseLocal: false,
        supportsTopCandidates: false,
        supportsSmartScriptNative: false,
      })),
    recognize: () =>
      reject(makeAppError("E_UNSUPPORTED", "Nhận dạng chữ cục bộ chỉ chạy trong ứng dụng desktop.")),
  };
}
