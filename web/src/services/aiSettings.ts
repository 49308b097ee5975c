// What the settings screen asks of the AI side: consent, the stored keys,
// the command-line tools and the usage limits. Each is one core command;
// nothing is cached, so every opening of the screen reads the truth.
import type { AiCliStatus, AiKeyStatus, AiPort, AiProvider, AiQuotaStatus, HwCapabilities } from "../ports/types";

export type AiSettingsOps = Pick<
  AiPort,
  "consent" | "setConsent" | "keyStatus" | "setKey" | "deleteKey" | "cliStatus" | "quotaStatus"
>;

export interface HandwritingSettingsOps {
  capabilities(): Promise<HwCapabilities>;
}

export const KEY_PROVIDERS = ["gemini", "openai"] as const;
export const CLI_PROVIDERS = ["claude_cli", "codex_cli", "agy_cli"] as const;

export function isCliProvider(provider: AiProvider): boolean {
  return (CLI_PROVIDERS as readonly string[]).includes(provider);
}

/** The provider whose API key the form edits: a CLI choice still needs Gemini's for pictures. */
export function keyedProvider(provider: AiProvider): "gemini" | "openai" {
  return provider === "openai" ? "openai" : "gemini";
}

/** The CLI choices are offered only in the desktop program, and only when asked for or already chosen. */
export function advancedShown(isDesktop: boolean, showAdvancedAiCli: boolean, provider: AiProvider): boolean {
  return isDesktop && (showAdvancedAiCli || isCliProvider(provider));
}

/** A tool is ready when installed, not known to be logged out, and not running on an API key. */
export function cliTone(status: Pick<AiCliStatus, "installed" | "loggedIn" | "plan">): "ok" | "warn" {
  return status.installed && status.loggedIn !== false && status.plan !== "API key" ? "ok" : "warn";
}

/** One line of the subscription list, after its tone mark. */
export function cliLine(status: Pick<AiCliStatus, "label" | "detail" | "plan">): string {
  const plan = status.plan && status.plan !== "API key" ? ` (gói ${status.plan})` : "";
  return `${status.label}: ${status.detail ?? ""}${plan}`;
}

export function keyHint(state: AiKeyStatus | undefined, isDesktop: boolean): string {
  if (!state?.present) return "Chưa có khoá cho nhà cung cấp này.";
  const store = isDesktop ? "kho khoá của máy tính" : "bộ nhớ phiên";
  return `Đã lưu khoá ${state.masked ?? ""} trong ${store}.`;
}

/** A key may be saved once it has eight characters besides surrounding blanks. */
export function keySubmittable(input: string): boolean {
  return input.trim().length >= 8;
}

export function quotaLine(quota: AiQuotaStatus | null): string {
  if (!quota) return "Đang kiểm tra hạn mức AI…";
  if (!quota.aiEnabled) return "Tính năng AI đang tạm dừng từ cấu hình hệ thống (kill-switch bảo trì).";
  return `Hạn mức AI hôm nay: ${quota.usedToday}/${quota.dailyLimit} lượt (trần ${quota.rpmLimit} lượt/phút để chống vượt chi phí).`;
}

/**
 * The local recogniser's name as a teacher reads it. The core keeps the engine's stored value
 * ("windows-ocr") on the wire; on this desktop that engine is Tesseract.
 */
export function localEngineName(engine: string): string {
  if (engine === "windows-ocr") return "bộ nhận dạng Tesseract (không cần mạng)";
  return engine;
}

export function recognitionLine(caps: HwCapabilities | null): string {
  if (!caps) return "Đang kiểm tra…";
  if (caps.localEngine === "none") return "chưa có bộ nhận dạng trên máy này";
  const vietnamese = caps.supportsVietnameseLocal
    ? " — có tiếng Việt"
    : " — chưa có dữ liệu tiếng Việt (gói tesseract-ocr-vie) trên máy này";
  return `${localEngineName(caps.localEngine)}${vietnamese}`;
}
