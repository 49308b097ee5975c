import { Bot, Clock, Star } from "lucide-react";
import { useState } from "react";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import { ModalFrame } from "./ModalFrame";

const STARS = [1, 2, 3, 4, 5] as const;

/**
 * The dialog "review" after a PDF export. Any way out that is not an answer
 * (the "×", the backdrop, Escape) counts as "later", also once a star is
 * chosen but not confirmed.
 */
export function ReviewDialog() {
  const t = useSettingsStore((s) => s.t);
  const [rating, setRating] = useState<number | null>(null);
  const settings = useSettingsStore.getState;
  const close = () => useAppStore.getState().openModal(null);
  const later = () => {
    settings().snoozeReview();
    close();
  };
  const never = () => {
    settings().dismissReviewForever();
    close();
  };
  const done = () => {
    if (rating !== null) settings().completeReviewRating(rating);
    close();
  };
  const high = rating !== null && rating >= 4;
  const followUp = () => {
    if (rating === null) return;
    settings().completeReviewRating(rating);
    useAppStore.getState().openFeedbackWithDraft({
      category: high ? "ux" : "suggestion",
      rating,
      message: t(high ? "review.prefillPraise" : "review.prefillImprove"),
    });
  };

  return (
    <ModalFrame title={t("review.modalTitle")} onClose={later}>
      <div className="review-dialog">
        <Bot aria-hidden="true" size={32} />
        <h3>{t("review.headline")}</h3>
        <p>{t("review.subtitle")}</p>
        <div className="review-stars" role="group" aria-label={t("review.starsAria")}>
          {STARS.map((n) => (
            <button
              key={n}
              type="button"
              className="review-star"
              aria-label={`${n} ${t("review.starUnit")}`}
              aria-pressed={rating === n}
              onClick={() => setRating(n)}
            >
              <Star aria-hidden="true" size={28} fill={rating !== null && n <= rating ? "currentColor" : "none"} />
            </button>
          ))}
        </div>
        {rating !== null && <p className="review-hint">{`${rating}/5 ${t("review.starUnit")}`}</p>}
        {rating === null ? (
          <div className="review-actions">
            <button type="button" className="btn" onClick={never}>
              {t("review.never")}
            </button>
            <button type="button" className="btn" onClick={later}>
              <Clock aria-hidden="true" size={16} /> {t("review.later")}
            </button>
          </div>
        ) : (
          <>
            <p>{t(high ? "review.highThanks" : "review.lowSorry")}</p>
            <div className="review-actions">
              <button type="button" className="btn btn-primary" onClick={followUp}>
                {t(high ? "review.highCta" : "review.lowCta")}
              </button>
              <button type="button" className="btn" onClick={done}>
                {t("review.doneClose")}
              </button>
            </div>
          </>
        )}
      </div>
    </ModalFrame>
  );
}
