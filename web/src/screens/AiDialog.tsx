import { useEffect, useRef, useState } from "react";
import { commitInsert } from "../board/landing";
import { activePage, updateActivePage } from "../document/edit";
import { newId } from "../document/ids";
import type { LessonDocument, TextBox } from "../document/types";
import { displayMessage, toAppError, type AppError } from "../errors/appError";
import type { AiAnswer } from "../ports/types";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import { ModalFrame } from "./ModalFrame";

export const AI_DIALOG_TITLE = "Hỏi AI";
export const DEFAULT_QUESTION = "Giải thích ngắn gọn nội dung trong vùng đã khoanh.";
const SETTINGS_CODES = new Set(["E_CONSENT", "E_NO_KEY"]);

/** The answer as a text box near the top left of the shown page, as one change. */
export function pinAnswer(doc: LessonDocument, answer: AiAnswer, hasSelection: boolean, makeId = newId): LessonDocument {
  const page = activePage(doc);
  const box: TextBox = {
    id: makeId("tx"),
    x: Math.min(page.width - 360, 80),
    y: hasSelection ? 80 : 120,
    width: 340,
    text: `AI (${answer.provider}): ${answer.text}`,
    color: "#1d4ed8",
    fontSize: 15,
  };
  return updateActivePage(doc, (p) => ({ ...p, texts: [...p.texts, box] }));
}

/** The dialog "ai": one question about the circled strokes, answered as text, pinned on request. */
export function AiDialog() {
  const { engine, ai } = useServices();
  const [question, setQuestion] = useState(DEFAULT_QUESTION);
  const [answer, setAnswer] = useState<AiAnswer | null>(null);
  const [error, setError] = useState<AppError | null>(null);
  const [busy, setBusy] = useState(false);
  const selected = useRef(engine.selectedStrokes()).current;
  const open = useRef(true);
  // Ends the dialog's own question; the assistant's turn, which shares the
  // service, is none of the dialog's business.
  const asking = useRef<AbortController | null>(null);
  const cancelOwn = () => asking.current?.abort();

  // Closing the dialog stops its question if it still runs.
  useEffect(
    () => () => {
      open.current = false;
      cancelOwn();
    },
    [ai],
  );

  const close = () => useAppStore.getState().openModal(null);

  const ask = async () => {
    setAnswer(null);
    setError(null);
    setBusy(true);
    const own = new AbortController();
    asking.current = own;
    try {
      const image = await ai.selectionImage(selected);
      const result = await ai.ask(useSettingsStore.getState().aiProvider, "explain", question, image, {
        signal: own.signal,
      });
      if (open.current) setAnswer(result);
    } catch (e) {
      if (open.current) setError(toAppError(e));
    } finally {
      if (asking.current === own) asking.current = null;
      if (open.current) setBusy(false);
    }
  };

  const pin = () => {
    if (!answer) return;
    commitInsert(engine, pinAnswer(engine.doc, answer, engine.snapshot().selectionBox !== null));
    close();
  };

  return (
    <ModalFrame title={AI_DIALOG_TITLE} onClose={close}>
      <form
        className="ai-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (!busy) void ask();
        }}
      >
        <label className="field">
          <span>Câu hỏi cho AI</span>
          <textarea className="text-input" rows={3} value={question} onChange={(e) => setQuestion(e.target.value)} />
        </label>
        <p className="hint">
          {selected.length > 0
            ? `Gửi ${selected.length} nét đã khoanh dưới dạng ảnh, kèm câu hỏi.`
            : "Chưa khoanh vùng nào: chỉ gửi câu hỏi."}
        </p>
        {error && (
          <div className="form-error" role="alert">
            <p>{displayMessage(error)}</p>
            {SETTINGS_CODES.has(error.code) && (
              <button type="button" className="btn" onClick={() => useAppStore.getState().openModal("settings")}>
                Mở Cài đặt AI
              </button>
            )}
          </div>
        )}
        <div className="ai-answer" aria-live="polite">
          {answer && (
            <>
              <p className="ai-answer-text">{answer.text}</p>
              <p className="hint">
                {answer.provider} · {answer.model} · {(answer.latencyMs / 1000).toFixed(1)} s
              </p>
            </>
          )}
        </div>
        <div className="question-actions">
          <button type="button" className="btn" disabled={!answer} onClick={pin}>
            Ghim lên bảng
          </button>
          {/* Two keys, two buttons: were the cancel button's node reused as the
              submit button while its click still runs, that click would ask again. */}
          {busy ? (
            <button key="cancel" type="button" className="btn" onClick={cancelOwn}>
              Huỷ yêu cầu
            </button>
          ) : (
            <button key="ask" type="submit" className="btn btn-primary">
              Hỏi
            </button>
          )}
        </div>
      </form>
    </ModalFrame>
  );
}
