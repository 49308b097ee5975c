import { useEffect, useRef, useState } from "react";
import { localisedDescription, localisedName } from "../i18n";
import { useLibraryActions } from "../library/hooks";
import { COVERS, PAPERS } from "../paper/catalogue";
import { ModalFrame } from "./ModalFrame";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import { paperSwatchStyle } from "./swatch";

export const DEFAULT_NEW_PAPER = "grid_5mm";
const FIRST_COVER = COVERS[0]?.id ?? "cover_cobalt_classic";

/** The dialog "new-lesson": a title, a paper and a cover. */
export function NewLessonDialog() {
  const actions = useLibraryActions();
  const t = useSettingsStore((s) => s.t);
  const locale = useSettingsStore((s) => s.locale);
  const [name, setName] = useState("");
  const [paper, setPaper] = useState(DEFAULT_NEW_PAPER);
  const [cover, setCover] = useState(FIRST_COVER);
  const nameRef = useRef<HTMLInputElement>(null);
  // The frame focuses its first control after this effect; the name field wins.
  useEffect(() => queueMicrotask(() => nameRef.current?.focus()), []);
  const close = () => useAppStore.getState().openModal(null);

  return (
    <ModalFrame title={t("newLesson.title")} onClose={close}>
      <form
        className="new-lesson-form"
        onSubmit={(event) => {
          event.preventDefault();
          actions.createLesson(name, paper, cover);
        }}
      >
        <label className="field">
          <span>{t("newLesson.nameLabel")}</span>
          <input
            ref={nameRef}
            className="text-input"
            value={name}
            maxLength={120}
            placeholder={t("newLesson.namePlaceholder")}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <fieldset className="choice-grid">
          <legend>{t("newLesson.paperLegend")}</legend>
          {PAPERS.map((p) => (
            <button
              key={p.id}
              type="button"
              className={p.id === paper ? "choice active" : "choice"}
              aria-pressed={p.id === paper}
              title={localisedDescription(p, locale)}
              data-paper={p.id}
              onClick={() => setPaper(p.id)}
            >
              <span className="choice-swatch" style={paperSwatchStyle(p)} />
              <span>{localisedName(p, locale)}</span>
            </button>
          ))}
        </fieldset>
        <fieldset className="choice-grid">
          <legend>{t("newLesson.coverLegend")}</legend>
          {COVERS.map((c) => (
            <button
              key={c.id}
              type="button"
              className={c.id === cover ? "choice active" : "choice"}
              aria-pressed={c.id === cover}
              title={localisedDescription(c, locale)}
              onClick={() => setCover(c.id)}
            >
              <span
                className="choice-swatch"
                style={{ background: c.primary_hex, borderLeft: `6px solid ${c.spine_hex}` }}
              />
              <span>{localisedName(c, locale)}</span>
            </button>
          ))}
        </fieldset>
        <div className="question-actions">
          <button type="button" className="btn" onClick={close}>
            {t("newLesson.cancel")}
          </button>
          <button type="submit" className="btn btn-primary">
            {t("newLesson.create")}
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}
