// The front end's one road to the core's AI commands. One question runs at a
// time: a new one cancels the previous in the core, and an answer that comes
// back for a replaced question still goes to its own caller.
import type { Stroke } from "../document/types";
import { makeAppError } from "../errors/appError";
import type { AiAnswer, AiPort, AiProvider } from "../ports/types";

/** Draws strokes into PNG bytes; null when there is nothing to draw. */
export type StrokesToPng = (strokes: readonly Stroke[]) => Promise<Uint8Array | null>;

export type AiActionKind = "explain" | "command";

export const DEFAULT_MODELS: Readonly<Record<AiProvider, string>> = {
  gemini: "gemini-2.5-flash",
  openai: "gpt-4o-mini",
  claude_cli: "default",
  codex_cli: "default",
  agy_cli: "default",
};

export const EMPTY_QUESTION_TEXT = "Hãy nhập câu hỏi hoặc khoanh vùng cần hỏi.";
/** The core's own words for a question ended by its asker. */
export const CANCELLED_TEXT = "Đã huỷ yêu cầu AI";

const cancelledError = () => makeAppError("E_TIMEOUT", CANCELLED_TEXT, { cancelled: true });

export interface AskOptions {
  /** The provider's default when absent. */
  model?: string;
  /**
   * Ends this question, and only this one: a question that another caller
   * has started since is left running.
   */
  signal?: AbortSignal;
}

const BASE64_SLICE = 32_768;

/** Standard base64, converted in bounded slices so a large picture never overflows the argument list. */
export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_SLICE));
  }
  return btoa(binary);
}

/** The settings screen's requests pass straight through to the core. */
type PassedThrough = "consent" | "setConsent" | "keyStatus" | "setKey" | "deleteKey" | "cliStatus" | "quotaStatus";

export interface AiService extends Pick<AiPort, PassedThrough> {
  readonly busy: boolean;
  readonly current: string | null;
  selectionImage(strokes: readonly Stroke[]): Promise<string | null>;
  ask(provider: AiProvider, actionKind: AiActionKind, prompt: string, image: string | null, options?: AskOptions): Promise<AiAnswer>;
  cancel(): Promise<void>;
}

export function createAiService(
  port: AiPort,
  strokesToPng: StrokesToPng | null,
  makeId: (prefix: string) => string,
): AiService {
  let current: string | null = null;

  const cancel = async () => {
    const id = current;
    current = null;
    if (id !== null) await port.cancel(id);
  };

  return {
    get busy() {
      return current !== null;
    },
    get current() {
      return current;
    },
    selectionImage: async (strokes) => {
      if (strokes.length === 0 || !strokesToPng) return null;
      const png = await strokesToPng(strokes);
      return png && png.length > 0 ? toBase64(png) : null;
    },
    ask: async (provider, actionKind, prompt, image, { model, signal } = {}) => {
      if (prompt.trim() === "" && image === null) throw makeAppError("E_INPUT", EMPTY_QUESTION_TEXT);
      if (current !== null) await cancel();
      if (signal?.aborted) throw cancelledError();
      const requestId = makeId("ai");
      current = requestId;
      const cancelOwn = () => {
        if (current === requestId) void cancel().catch(() => undefined);
      };
      signal?.addEventListener("abort", cancelOwn, { once: true });
      try {
        const answer = await port.ask({
          requestId,
          provider,
          model: model ?? DEFAULT_MODELS[provider],
          actionKind,
          prompt,
          imagePngBase64: image,
        });
        // An answer that was already on its way when its asker gave up is not shown.
        if (signal?.aborted) throw cancelledError();
        return answer;
      } finally {
        signal?.removeEventListener("abort", cancelOwn);
        if (current === requestId) current = null;
      }
    },
    cancel,
    consent: () => port.consent(),
    setConsent: (granted) => port.setConsent(granted),
    keyStatus: (provider) => port.keyStatus(provider),
    setKey: (provider, key) => port.setKey(provider, key),
    deleteKey: (provider) => port.deleteKey(provider),
    cliStatus: () => port.cliStatus(),
    quotaStatus: () => port.quotaStatus(),
  };
}
