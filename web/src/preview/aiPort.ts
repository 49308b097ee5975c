// The assistant of the preview: consent, keys and the daily quota as the core
// keeps them, and an echo in place of a provider.
import { makeAppError } from "../errors/appError";
import type { AiCliStatus, AiPort } from "../ports/types";
import { run, type PreviewContext } from "./context";

export const PREVIEW_AI_DAILY_LIMIT = 200;
const ASK_MARKER = "<<<YEU_CAU>>>";
const CLI_PROVIDERS: readonly [string, string][] = [
  ["claude_cli", "Gói Claude (Claude Code)"],
  ["codex_cli", "Gói ChatGPT (Codex)"],
  ["agy_cli", "Gói Google (Antigravity)"],
];

/** As the core shows a stored key: its last four characters only. */
function maskKey(key: string): string {
  const chars = [...key];
  return chars.length < 5 ? "****" : `****${chars.slice(-4).join("")}`;
}

export function previewAiPort(ctx: PreviewContext): AiPort {
  return {
    consent: () => run(() => ctx.state.consent),
    setConsent: (granted) =>
      run(() => {
        ctx.state.consent = granted;
        return granted;
      }),
    keyStatus: (provider) =>
      run(() => {
        const key = ctx.state.keys.get(provider);
        return { provider, present: key !== undefined, masked: key === undefined ? null : maskKey(key) };
      }),
    setKey: (provider, key) =>
      run(() => {
        const trimmed = key.trim();
        if (trimmed.length < 8 || trimmed.length > 512 || /\s/.test(trimmed)) {
          throw makeAppError("E_INPUT", "Khoá API không hợp lệ");
        }
        ctx.state.keys.set(provider, trimmed);
        return { provider, present: true, masked: maskKey(trimmed) };
      }),
    deleteKey: (provider) =>
      run(() => {
        ctx.state.keys.delete(provider);
      }),
    cliStatus: () =>
      run(() =>
        CLI_PROVIDERS.map(
          ([provider, label]): AiCliStatus => ({
            provider,
            label,
            installed: false,
            path: null,
            loggedIn: null,
            plan: null,
            detail: "Chỉ có trong ứng dụng desktop",
          }),
        ),
      ),
    quotaStatus: () =>
      run(() => ({
        usedToday: ctx.state.aiQuotaUsedToday,
        dailyLimit: PREVIEW_AI_DAILY_LIMIT,
        rpmUsed: 0,
        rpmLimit: 12,
        aiEnabled: true,
        dayUtc: Math.floor(ctx.clock.now() / 86_400_000),
        minSupportedVersion: null,
        maintenanceBanner: null,
      })),
    ask: (req) =>
      run(() => {
        if (!ctx.state.consent) throw makeAppError("E_CONSENT");
        if (ctx.state.aiQuotaUsedToday >= PREVIEW_AI_DAILY_LIMIT) {
          throw makeAppError("E_QUOTA", `Đã đạt giới hạn ${PREVIEW_AI_DAILY_LIMIT} lượt AI trong ngày.`, {
            httpStatus: 429,
            reason: "daily_quota",
          });
        }
        if (CLI_PROVIDERS.some(([p]) => p === req.provider)) {
          throw makeAppError("E_UNSUPPORTED", "Gói đăng ký chỉ dùng được trong ứng dụng desktop.");
        }
        if (!ctx.state.keys.has(req.provider)) throw makeAppError("E_NO_KEY");
        ctx.state.aiQuotaUsedToday += 1;
        const prompt = typeof req.prompt === "string" ? req.prompt : "";
        let text: string;
        if (req.actionKind === "command") {
          const at = prompt.lastIndexOf(ASK_MARKER);
          const request = (at < 0 ? prompt : prompt.slice(at + ASK_MARKER.length)).trim();
          text = request.startsWith("{")
            ? request
            : JSON.stringify({
                reply: `(thử nghiệm) Bản web không gọi AI thật. Bạn hỏi: ${request}`,
                actions: [],
              });
        } else {
          text = `(thử nghiệm) ${prompt}`;
        }
        return { text, provider: req.provider, model: req.model, latencyMs: 1 };
      }),
    cancel: () => run(() => true),
  };
}
