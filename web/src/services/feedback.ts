// The teacher's reports to the maker. The input is checked here before the
// core sees it, so a too-short message never costs a network round trip;
// the core checks, redacts, sends or queues it.
import { makeAppError, type AppError } from "../errors/appError";
import type {
  FeedbackPort,
  FeedbackRetryResult,
  FeedbackSubmitInput,
  FeedbackSubmitResult,
  QueuedFeedbackItem,
} from "../ports/types";

export type FeedbackCategory = FeedbackSubmitInput["category"];

export const FEEDBACK_MIN_CHARS = 10;
export const FEEDBACK_MAX_CHARS = 5000;

/** In the order the form shows them. */
export const FEEDBACK_CATEGORIES: readonly { id: FeedbackCategory; label: string }[] = [
  { id: "bug", label: "Báo lỗi" },
  { id: "suggestion", label: "Đề xuất" },
  { id: "ux", label: "Trải nghiệm" },
  { id: "other", label: "Khác" },
];

/** The label of a category; an id the form does not know stands for itself. */
export function categoryLabel(id: string): string {
  return FEEDBACK_CATEGORIES.find((c) => c.id === id)?.label ?? id;
}

export interface ClipboardDraft {
  category: string;
  message: string;
  rating?: number | null;
  screen?: string | null;
}

/** Plain text for sending the same report through another channel. */
export function formatClipboardDraft(draft: ClipboardDraft, version: string): string {
  const lines = [`[Vellora v${version}] Phản hồi: ${categoryLabel(draft.category)}`];
  if (draft.rating !== undefined && draft.rating !== null) lines.push(`Đánh giá: ${draft.rating}/5`);
  if (draft.screen) lines.push(`Màn hình: ${draft.screen}`);
  lines.push("", draft.message.trim());
  return lines.join("\n");
}

/** The first fault of the input, as the error the form shows; null when it may be sent. */
export function checkFeedback(input: Pick<FeedbackSubmitInput, "message" | "rating">): AppError | null {
  const length = input.message.trim().length;
  if (length < FEEDBACK_MIN_CHARS) return makeAppError("E_INPUT", "Nội dung góp ý cần ít nhất 10 ký tự.");
  if (length > FEEDBACK_MAX_CHARS) return makeAppError("E_INPUT", "Nội dung góp ý tối đa 5000 ký tự.");
  const r = input.rating;
  if (r !== null && !(Number.isInteger(r) && r >= 1 && r <= 5)) {
    return makeAppError("E_INPUT", "Đánh giá sao phải từ 1 đến 5.");
  }
  return null;
}

export interface FeedbackService {
  submit(input: FeedbackSubmitInput): Promise<FeedbackSubmitResult>;
  listQueue(): Promise<QueuedFeedbackItem[]>;
  retryQueue(): Promise<FeedbackRetryResult>;
  clearQueue(): Promise<void>;
  formatClipboardDraft(draft: ClipboardDraft, version: string): string;
}

export function createFeedbackService(port: FeedbackPort): FeedbackService {
  return {
    submit: async (input) => {
      const fault = checkFeedback(input);
      if (fault) throw fault;
      return port.submit({ ...input, message: input.message.trim() });
    },
    listQueue: () => port.listQueue(),
    retryQueue: () => port.retryQueue(),
    clearQueue: () => port.clearQueue(),
    formatClipboardDraft,
  };
}
