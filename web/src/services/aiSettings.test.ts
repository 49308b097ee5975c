import { describe, expect, it } from "vitest";
import type { AiProvider } from "../ports/types";
import { advancedShown, cliLine, cliTone, keyedProvider, keyHint, keySubmittable, quotaLine, recognitionLine } from "./aiSettings";

describe("settings derived from the AI choices", () => {
  it.each([
    ["gemini", "gemini", false, false],
    ["openai", "openai", false, false],
    ["claude_cli", "gemini", false, true],
    ["agy_cli", "gemini", true, true],
  ] as const)("provider %s keys %s; advanced shown with the toggle %s: %s", (provider, keyed, toggle, shown) => {
    expect(keyedProvider(provider as AiProvider)).toBe(keyed);
    expect(advancedShown(true, toggle, provider as AiProvider)).toBe(shown);
    // The in-browser preview never offers the command-line tools.
    expect(advancedShown(false, true, provider as AiProvider)).toBe(false);
  });

  it.each([
    [{ installed: true, loggedIn: true, plan: "Max" }, "ok"],
    [{ installed: true, loggedIn: null, plan: null }, "ok"],
    [{ installed: true, loggedIn: false, plan: null }, "warn"],
    [{ installed: true, loggedIn: true, plan: "API key" }, "warn"],
    [{ installed: false, loggedIn: null, plan: null }, "warn"],
  ])("a tool %j has the tone %s", (status, tone) => {
    expect(cliTone(status)).toBe(tone);
  });

  it.each([
    [{ label: "Claude Code", detail: "Đã đăng nhập", plan: "Pro" }, "Claude Code: Đã đăng nhập (gói Pro)"],
    [{ label: "Codex", detail: "Đã đăng nhập", plan: "API key" }, "Codex: Đã đăng nhập"],
    [{ label: "Antigravity", detail: null, plan: null }, "Antigravity: "],
  ])("the tool line of %j", (status, line) => {
    expect(cliLine(status)).toBe(line);
  });

  it.each([
    ["1234567", false],
    ["  12345678  ", true],
    ["   ", false],
  ])("a key %j may be saved: %s", (typed, ok) => {
    expect(keySubmittable(typed)).toBe(ok);
  });

  it("names where a key is kept, and says when there is none", () => {
    const state = { provider: "gemini", present: true, masked: "AIza…1234" };
    expect(keyHint(state, true)).toBe("Đã lưu khoá AIza…1234 trong kho khoá của máy tính.");
    expect(keyHint(state, false)).toBe("Đã lưu khoá AIza…1234 trong bộ nhớ phiên.");
    expect(keyHint({ ...state, present: false }, true)).toBe("Chưa có khoá cho nhà cung cấp này.");
    expect(keyHint(undefined, true)).toBe("Chưa có khoá cho nhà cung cấp này.");
  });

  it("reads the usage limits and names the recognition engine", () => {
    const quota = { usedToday: 3, dailyLimit: 50, rpmUsed: 0, rpmLimit: 12, aiEnabled: true, dayUtc: 0, minSupportedVersion: null, maintenanceBanner: null };
    expect(quotaLine(null)).toBe("Đang kiểm tra hạn mức AI…");
    expect(quotaLine(quota)).toBe("Hạn mức AI hôm nay: 3/50 lượt (trần 12 lượt/phút để chống vượt chi phí).");
    expect(quotaLine({ ...quota, aiEnabled: false })).toBe("Tính năng AI đang tạm dừng từ cấu hình hệ thống (kill-switch bảo trì).");
    const caps = { platform: "linux", localEngine: "Tesseract", supportsVietnameseLocal: true, supportsTopCandidates: true, supportsSmartScriptNative: false };
    expect(recognitionLine(null)).toBe("Đang kiểm tra…");
    expect(recognitionLine(caps)).toBe("Tesseract — có tiếng Việt");
    expect(recognitionLine({ ...caps, supportsVietnameseLocal: false })).toBe(
      "Tesseract — chưa có dữ liệu tiếng Việt (gói tesseract-ocr-vie) trên máy này",
    );
    // The core's engine value stays "windows-ocr" on the wire; a teacher reads its own name.
    expect(recognitionLine({ ...caps, localEngine: "windows-ocr" })).toBe(
      "bộ nhận dạng Tesseract (không cần mạng) — có tiếng Việt",
    );
    expect(recognitionLine({ ...caps, localEngine: "none", supportsVietnameseLocal: false })).toBe(
      "chưa có bộ nhận dạng trên máy này",
    );
  });
});
