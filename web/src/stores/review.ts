// The rating prompt after PDF exports: a small pure state machine.

export type ReviewStatus = "idle" | "later" | "rated" | "never";

export interface ReviewState {
  pdfExportCount: number;
  lastPromptedAtMs: number | null;
  status: ReviewStatus;
  lastRating: number | null;
}

export const REVIEW_MIN_EXPORTS = 1;
export const REVIEW_SNOOZE_MS = 720 * 3600 * 1000;

export function defaultReviewState(): ReviewState {
  return { pdfExportCount: 0, lastPromptedAtMs: null, status: "idle", lastRating: null };
}

export function shouldPrompt(state: ReviewState, now: number): boolean {
  if (state.status === "rated" || state.status === "never") return false;
  if (state.pdfExportCount < REVIEW_MIN_EXPORTS) return false;
  if (state.status === "later") {
    return state.lastPromptedAtMs === null || now - state.lastPromptedAtMs >= REVIEW_SNOOZE_MS;
  }
  return true;
}

/** Counts an export; returns the new state and whether to prompt. */
export function recordPdfExport(state: ReviewState, now: number): { state: ReviewState; prompt: boolean } {
  const counted = { ...state, pdfExportCount: state.pdfExportCount + 1 };
  const prompt = shouldPrompt(counted, now);
  return { state: prompt ? { ...counted, lastPromptedAtMs: now } : counted, prompt };
}

export function clampRating(rating: number): number {
  const r = Math.round(rating);
  return Number.isFinite(r) ? Math.min(5, Math.max(1, r)) : 1;
}

/** Reads the stored value field by field; anything out of range takes its default. */
export function reviewFromStored(value: unknown): ReviewState {
  const base = defaultReviewState();
  if (typeof value !== "object" || value === null) return base;
  const v = value as Record<string, unknown>;
  const status = v.status === "later" || v.status === "rated" || v.status === "never" ? v.status : "idle";
  const count = v.pdfExportCount;
  const last = v.lastPromptedAtMs;
  const rating = v.lastRating;
  return {
    pdfExportCount: typeof count === "number" && Number.isFinite(count) && count >= 0 ? Math.floor(count) : 0,
    lastPromptedAtMs: typeof last === "number" && Number.isFinite(last) ? last : null,
    status,
    lastRating:
      typeof rating === "number" && Number.isInteger(rating) && rating >= 1 && rating <= 5 ? rating : null,
  };
}
