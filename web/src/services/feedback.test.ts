import { describe, expect, it, vi } from "vitest";
import type { FeedbackPort, FeedbackSubmitInput } from "../ports/types";
import { createFeedbackService, formatClipboardDraft } from "./feedback";

const input = (over: Partial<FeedbackSubmitInput>): FeedbackSubmitInput => ({
  category: "bug",
  message: "Bảng bị treo khi xoá trang",
  rating: null,
  includeDiagnostics: true,
  screen: "home",
  appMode: "note",
  ...over,
});

describe("feedback service", () => {
  it.each([
    [{ message: "  123456789  " }, "Nội dung góp ý cần ít nhất 10 ký tự."],
    [{ message: "x".repeat(5001) }, "Nội dung góp ý tối đa 5000 ký tự."],
    [{ rating: 0 }, "Đánh giá sao phải từ 1 đến 5."],
    [{ rating: 6 }, "Đánh giá sao phải từ 1 đến 5."],
    [{ rating: 2.5 }, "Đánh giá sao phải từ 1 đến 5."],
  ])("refuses %j before sending: %s", async (over, message) => {
    const submit = vi.fn();
    const service = createFeedbackService({ submit } as unknown as FeedbackPort);
    await expect(service.submit(input(over))).rejects.toMatchObject({ code: "E_INPUT", message });
    expect(submit).not.toHaveBeenCalled();
  });

  it.each([
    [{ message: ` ${"x".repeat(5000)} ` }, "x".repeat(5000)],
    [{ message: "  1234567890  ", rating: 5 }, "1234567890"],
  ])("sends %j with the message trimmed", async (over, sent) => {
    const submit = vi.fn(async () => ({}));
    const service = createFeedbackService({ submit } as unknown as FeedbackPort);
    await service.submit(input(over));
    expect(submit).toHaveBeenCalledWith(input({ ...over, message: sent }));
  });

  it.each([
    [
      { category: "bug", message: "  Mất nét khi lưu  ", rating: 4, screen: "board" },
      "[Vellora v2.0.0-beta.2] Phản hồi: Báo lỗi\nĐánh giá: 4/5\nMàn hình: board\n\nMất nét khi lưu",
    ],
    [{ category: "ux", message: "Chậm", rating: null }, "[Vellora v2.0.0-beta.2] Phản hồi: Trải nghiệm\n\nChậm"],
    [{ category: "praise", message: "Hay" }, "[Vellora v2.0.0-beta.2] Phản hồi: praise\n\nHay"],
  ])("the clipboard text of %j", (draft, text) => {
    expect(formatClipboardDraft(draft, "2.0.0-beta.2")).toBe(text);
  });
});
