// The assistant of the preview: consent, keys and the daily quota as the core
// keeps them, and an echo in place of a provider.
import { makeAppError } from "../errors/appError";
import type { AiAnswer, AiCliStatus, AiPort, AiRequest } from "../ports/types";
import { run, type PreviewContext } from "./context";

export const PREVIEW_AI_DAILY_LIMIT = 200;
const ASK_MARKER = "<<<YEU_CAU>>>";
const CANCELLED_TEXT = "Đã huỷ yêu cầu AI";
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
  const running = new Map<string, () => void>();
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
    ask: (req) => {
      try {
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
      } catch (error) {
        return Promise.reject(error);
      }
      ctx.state.aiQuotaUsedToday += 1;
      const answer = { text: echo(req), provider: req.provider, model: req.model, latencyMs: 1 };
      const id = typeof req.requestId === "string" ? req.requestId : null;
      // Like a provider, the echo answers on a later turn, so a question can
      // still be cancelled while it runs.
      return new Promise<AiAnswer>((resolve, fail) => {
        const timer = globalThis.setTimeout(() => {
          if (id !== null) running.delete(id);
          resolve(answer);
        }, 0);
        if (id !== null) {
          running.set(id, () => {
            globalThis.clearTimeout(timer);
            fail(makeAppError("E_TIMEOUT", CANCELLED_TEXT, { cancelled: true }));
          });
        }
      });
    },
    cancel: (requestId) =>
      run(() => {
        const stop = running.get(requestId);
        running.delete(requestId);
        stop?.();
        return true;
      }),
  };
}

/** The echo: a command's request comes back when it is a JSON answer, else is quoted in a plain reply. */
function echo(req: AiRequest): string {
  const prompt = typeof req.prompt === "string" ? req.prompt : "";
  if (req.actionKind !== "command") return `(thử nghiệm) ${prompt}`;
  const at = prompt.lastIndexOf(ASK_MARKER);
  const request = (at < 0 ? prompt : prompt.slice(at + ASK_MARKER.length)).trim();
  return request.startsWith("{")
    ? request
    : JSON.stringify({ reply: `(thử nghiệm) Bản web không gọi AI thật. Bạn hỏi: ${request}`, actions: [] });
}
