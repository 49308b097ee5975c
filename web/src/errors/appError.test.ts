import { describe, expect, it } from "vitest";
import { AppError, displayMessage, makeAppError, toAppError } from "./appError";

describe("toAppError", () => {
  it.each([
    ["error object, blank message", { code: "E_BUSY", message: "" }, "E_BUSY", "", true],
    ["error object overriding retryable", { code: "E_INPUT", message: "x", retryable: true }, "E_INPUT", "x", true],
    ["error object as JSON text", JSON.stringify({ code: "E_TOKEN", message: "m" }), "E_TOKEN", "m", false],
    ["brace text that does not parse", "{oops", "E_IO", "Không đọc hoặc ghi được tệp. Hãy thử lại.", true],
    ["bare code text", "E_TOKEN", "E_IO", "Không đọc hoặc ghi được tệp. Hãy thử lại.", true],
    ["unknown code", { code: "E_WAT", message: "x" }, "E_IO", "Không đọc hoặc ghi được tệp. Hãy thử lại.", true],
    ["numeric message", { code: "E_INPUT", message: 3 }, "E_IO", "Không đọc hoặc ghi được tệp. Hãy thử lại.", true],
    ["platform error", new TypeError("Failed to fetch"), "E_IO", "Không đọc hoặc ghi được tệp. Hãy thử lại.", true],
    ["null", null, "E_IO", "Không đọc hoặc ghi được tệp. Hãy thử lại.", true],
  ])("converts %s", (_name, value, code, message, retryable) => {
    const e = toAppError(value);
    expect(e).toBeInstanceOf(AppError);
    expect(e.name).toBe("AppError");
    expect([e.code, e.message, e.retryable]).toEqual([code, message, retryable]);
  });

  it("keeps the detail and returns an AppError unchanged", () => {
    const e = toAppError({ code: "E_CORRUPT", message: "hỏng", detail: { hasPrev: true } });
    expect(e.detail).toEqual({ hasPrev: true });
    expect(toAppError(e)).toBe(e);
    expect(toAppError({ code: "E_IO", message: "" }).detail).toEqual({});
  });
});

describe("makeAppError and displayMessage", () => {
  it("takes the default only for a missing message", () => {
    const full = makeAppError("E_FULL");
    expect([full.message, full.retryable]).toEqual(["Ổ đĩa đã đầy. Sổ chưa được lưu.", true]);
    expect(makeAppError("E_INPUT", "").message).toBe("");
    expect(makeAppError("E_INPUT").retryable).toBe(false);
  });

  it("shows the default for a blank message", () => {
    expect(displayMessage(toAppError({ code: "E_BUSY", message: "  " }))).toBe(
      "Ứng dụng đang bận. Hãy thử lại sau giây lát.",
    );
    expect(displayMessage(makeAppError("E_QUOTA", ""))).not.toBe("");
    expect(displayMessage(makeAppError("E_IO", "Ổ hỏng"))).toBe("Ổ hỏng");
  });
});
