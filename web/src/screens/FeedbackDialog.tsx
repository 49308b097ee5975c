import { Star } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { APP_VERSION } from "../config";
import { PLACEHOLDER_ID } from "../document/types";
import { displayMessage, toAppError } from "../errors/appError";
import type { FeedbackSubmitResult, QueuedFeedbackItem } from "../ports/types";
import {
  categoryLabel,
  FEEDBACK_CATEGORIES,
  FEEDBACK_MAX_CHARS,
  FEEDBACK_MIN_CHARS,
  type FeedbackCategory,
} from "../services/feedback";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import { ModalFrame } from "./ModalFrame";

export function remainingHint(trimmedLength: number): string {
  return trimmedLength < FEEDBACK_MIN_CHARS
    ? `Cần thêm ít nhất ${FEEDBACK_MIN_CHARS - trimmedLength} ký tự để gửi.`
    : "Nội dung đã đủ điều kiện gửi.";
}

export function resultBanner(result: Pick<FeedbackSubmitResult, "queued" | "message" | "feedbackId">): string {
  const id = result.feedbackId ? ` (Mã tiếp nhận: ${result.feedbackId})` : "";
  return `${result.queued ? "[INFO]" : "[OK]"} ${result.message}${id}`;
}

/** The modal "feedback": a report to the maker, and the reports still waiting to be sent. */
export function FeedbackDialog() {
  const services = useServices();
  const app = useAppStore.getState;
  // A draft handed over by another dialog fills the form once.
  const [draft] = useState(() => app().feedbackDraft);
  useEffect(() => {
    if (draft) app().clearFeedbackDraft();
  }, [draft, app]);
  const [category, setCategory] = useState<FeedbackCategory>(draft?.category ?? "bug");
  const [rating, setRating] = useState<number | null>(draft?.rating ?? null);
  const [message, setMessage] = useState(draft?.message ?? "");
  const [diagnostics, setDiagnostics] = useState(true);
  const [sending, setSending] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<FeedbackSubmitResult | null>(null);
  const [queue, setQueue] = useState<QueuedFeedbackItem[]>([]);
  const onBoard = useBoardStore((s) => s.doc !== null && s.doc.id !== PLACEHOLDER_ID);
  const open = useRef(true);

  const readQueue = async () => {
    try {
      const items = await services.feedback.listQueue();
      if (open.current) setQueue(items);
    } catch {
      // The queue is only shown when it can be read.
    }
  };
  useEffect(() => {
    open.current = true;
    void readQueue();
    return () => {
      open.current = false;
    };
  }, [services]);

  const length = message.trim().length;
  const sendable = !sending && !retrying && length >= FEEDBACK_MIN_CHARS && length <= FEEDBACK_MAX_CHARS;
  const screen = onBoard ? "board" : "home";

  const send = async () => {
    setError(null);
    setResult(null);
    setSending(true);
    try {
      const sent = await services.feedback.submit({
        category,
        message,
        rating,
        includeDiagnostics: diagnostics,
        screen,
        appMode: useSettingsStore.getState().appMode,
      });
      if (!open.current) return;
      setResult(sent);
      setMessage("");
      setRating(null);
      await readQueue();
      app().toast(sent.queued ? "info" : "ok", sent.message);
    } catch (failure) {
      if (open.current) setError(displayMessage(toAppError(failure)));
    } finally {
      if (open.current) setSending(false);
    }
  };

  const copy = async () => {
    const text = services.feedback.formatClipboardDraft({ category, message, rating, screen }, APP_VERSION);
    try {
      await navigator.clipboard.writeText(text);
      app().toast("ok", "Đã sao chép nội dung phản hồi vào bộ nhớ tạm.");
    } catch {
      setError("Không thể truy cập bộ nhớ tạm trên thiết bị này.");
    }
  };

  const retry = async () => {
    if (retrying || queue.length === 0) return;
    setError(null);
    setRetrying(true);
    try {
      const outcome = await services.feedback.retryQueue();
      await readQueue();
      if (outcome.sent > 0 && outcome.remaining === 0) {
        app().toast("ok", `Đã gửi thành công ${outcome.sent} phản hồi đang chờ.`);
      } else if (outcome.sent > 0) {
        app().toast("info", `Đã gửi ${outcome.sent} phản hồi, còn ${outcome.remaining} mục chờ mạng.`);
      } else if (outcome.errors.length > 0 && open.current) {
        setError(outcome.errors[0]);
      }
    } catch (failure) {
      if (open.current) setError(displayMessage(toAppError(failure)));
    } finally {
      if (open.current) setRetrying(false);
    }
  };

  const clear = async () => {
    try {
      await services.feedback.clearQueue();
      if (open.current) setQueue([]);
      app().toast("info", "Đã xoá hàng đợi phản hồi cục bộ.");
    } catch (failure) {
      if (open.current) setError(displayMessage(toAppError(failure)));
    }
  };

  return (
    <ModalFrame title="Gửi góp ý & Báo lỗi (Beta)" wide onClose={() => app().openModal(null)}>
      <div className="feedback-form">
        <div className="field">
          <span>Loại phản hồi</span>
          <div className="segmented">
            {FEEDBACK_CATEGORIES.map((c) => (
              <button
                key={c.id}
                type="button"
                className={c.id === category ? "btn btn-active" : "btn"}
                aria-pressed={c.id === category}
                onClick={() => setCategory(c.id)}
              >
                {c.label}
              </button>
            ))}
          </div>
        </div>
        <div className="field">
          <span>Đánh giá trải nghiệm (tuỳ chọn)</span>
          <div className="feedback-stars" role="group" aria-label="Đánh giá từ 1 đến 5 sao">
            {[1, 2, 3, 4, 5].map((n) => (
              <button
                key={n}
                type="button"
                className={rating !== null && n <= rating ? "icon-ghost-btn star-on" : "icon-ghost-btn"}
                aria-label={`Đánh giá ${n} sao`}
                aria-pressed={rating === n}
                onClick={() => setRating(rating === n ? null : n)}
              >
                <Star size={18} aria-hidden fill={rating !== null && n <= rating ? "currentColor" : "none"} />
              </button>
            ))}
            {rating !== null && <span className="hint">{rating}/5 sao</span>}
          </div>
        </div>
        <label className="field">
          <span>Nội dung chi tiết</span>
          <textarea
            className="text-input"
            rows={5}
            maxLength={FEEDBACK_MAX_CHARS}
            placeholder="Mô tả lỗi gặp phải, bước tái hiện, hoặc tính năng bạn mong muốn trong Vellora..."
            aria-label="Nội dung góp ý hoặc báo lỗi"
            disabled={sending}
            data-autofocus
            value={message}
            onChange={(e) => setMessage(e.target.value)}
          />
        </label>
        <div className="feedback-count">
          <span className="hint">{remainingHint(length)}</span>
          <span className="hint">
            {length}/{FEEDBACK_MAX_CHARS}
          </span>
        </div>
        <label className="settings-toggle feedback-privacy">
          <input
            type="checkbox"
            checked={diagnostics}
            disabled={sending}
            onChange={(e) => setDiagnostics(e.target.checked)}
          />
          <span>
            {" "}
            Đính kèm thông số kỹ thuật (phiên bản Vellora v{APP_VERSION}, hệ điều hành, 20 dòng log mã lệnh gần nhất). Hệ
            thống cố gắng tự động ẩn email, số điện thoại, khoá API và đường dẫn máy; luôn gửi kèm mã thiết bị ẩn danh cục
            bộ (xoá sạch khi Xoá dữ liệu Mức 2); không gửi nội dung sổ hay danh sách học sinh.
          </span>
        </label>
        {error && (
          <p className="feedback-banner warn" role="alert">
            [WARN] {error}
          </p>
        )}
        {result && (
          <p className={result.queued ? "feedback-banner queued" : "feedback-banner ok"} role="status" aria-live="polite">
            {resultBanner(result)}
          </p>
        )}
        <div className="question-actions">
          <button type="button" className="btn btn-primary" disabled={!sendable} onClick={() => void send()}>
            {sending ? "Đang gửi…" : "Gửi phản hồi"}
          </button>
          <button type="button" className="btn" disabled={length === 0} onClick={() => void copy()}>
            Sao chép nội dung
          </button>
          <button type="button" className="btn" onClick={() => app().openModal(null)}>
            Đóng
          </button>
        </div>
        {queue.length > 0 && (
          <section className="feedback-queue" aria-label="Hàng đợi phản hồi chờ gửi lại">
            <div className="feedback-queue-head">
              <h3>Hàng đợi chờ gửi lại ({queue.length})</h3>
              <button type="button" className="btn btn-compact" disabled={retrying} onClick={() => void retry()}>
                {retrying ? "Đang gửi lại…" : "Gửi lại tất cả"}
              </button>
              <button type="button" className="btn btn-compact" disabled={retrying} onClick={() => void clear()}>
                Xoá hàng đợi
              </button>
            </div>
            <ul>
              {queue.map((item) => (
                <li key={item.clientId} className="feedback-queue-item">
                  <strong>{categoryLabel(item.category)}</strong> · <span>Thử {item.attempts} lần</span>
                  <p>{item.message}</p>
                  {item.lastError && <p className="hint">{item.lastError}</p>}
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </ModalFrame>
  );
}
