import { useMemo, useRef, useState } from "react";
import { commitInsert } from "../board/landing";
import { activePage, addElement } from "../document/edit";
import { newId } from "../document/ids";
import { PLACEHOLDER_ID } from "../document/types";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { katexHtml, latexFromPlain } from "../text/formula";
import {
  DEFAULT_FORMULA_SIZE,
  FORMULA_CHIPS,
  FORMULA_COLORS,
  FORMULA_SIZES,
  insertChip,
  QUADRATIC_FORMULA,
  typedFormulaBlock,
} from "./formulaInsert";
import { ModalFrame } from "./ModalFrame";
import { drawnBlockSize } from "../board/blockSize";

export const FORMULA_DIALOG_TITLE = "Chèn công thức Toán (LaTeX / KaTeX)";

/** KaTeX's markup for the LaTeX, or null when KaTeX threw and the source must be shown as text. */
function preview(latex: string): { html: string | null; ok: boolean } {
  if (latex === "") return { html: "", ok: true };
  const html = katexHtml(latex);
  return { html, ok: html !== null && !html.includes("katex-error") };
}

/** The dialog "formula": type LaTeX or a plain expression, see it typeset, place it on the shown page. */
export function FormulaDialog() {
  const { engine } = useServices();
  const [source, setSource] = useState(QUADRATIC_FORMULA);
  const [size, setSize] = useState(DEFAULT_FORMULA_SIZE);
  const [color, setColor] = useState(FORMULA_COLORS[0].color);
  const area = useRef<HTMLTextAreaElement>(null);
  const latex = useMemo(() => latexFromPlain(source), [source]);
  const shown = useMemo(() => preview(latex), [latex]);
  const close = () => useAppStore.getState().openModal(null);

  const addChip = (text: string) => {
    const field = area.current;
    const at = field ? [field.selectionStart, field.selectionEnd] : [source.length, source.length];
    const next = insertChip(source, at[0], at[1], text);
    setSource(next.value);
    if (!field) return;
    field.focus();
    // The field shows the new text only after the render; the caret waits for it.
    requestAnimationFrame(() => field.setSelectionRange(next.caret, next.caret));
  };

  const place = () => {
    const formula = latex.trim();
    if (formula === "") return;
    const app = useAppStore.getState();
    if (engine.doc.id === PLACEHOLDER_ID) {
      app.toast("info", "Hãy mở hoặc tạo một sổ trước khi chèn công thức.");
      close();
      return;
    }
    // Placed at the size the board draws it, so that it lands clear of what the page shows.
    const guessed = typedFormulaBlock(newId("bf"), formula, size, color, activePage(engine.doc));
    const block = typedFormulaBlock(guessed.id, formula, size, color, activePage(engine.doc), drawnBlockSize(guessed) ?? undefined);
    commitInsert(engine, addElement(engine.doc, "beautifiedItems", block));
    close();
    app.toast("ok", "Đã chèn công thức lên trang (nhấp đúp vào công thức để sửa).");
  };

  return (
    <ModalFrame title={FORMULA_DIALOG_TITLE} onClose={close} wide>
      <div className="formula-dialog">
        <div className="formula-chips" role="group" aria-label="Ký hiệu toán nhanh">
          {FORMULA_CHIPS.map((chip) => (
            <button
              key={chip.label}
              type="button"
              className="btn btn-compact"
              title={chip.tooltip}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => addChip(chip.text)}
            >
              {chip.label}
            </button>
          ))}
        </div>
        <label className="formula-field">
          <span>
            Nhập LaTeX hoặc biểu thức (ví dụ: <code>\frac{"{1}{2}"}</code>, <code>sqrt(x^2+1)</code>, <code>H2SO4</code>)
          </span>
          <textarea
            ref={area}
            className="text-input formula-source"
            data-autofocus
            rows={3}
            value={source}
            placeholder="Nhập công thức LaTeX…"
            aria-label="Nội dung công thức LaTeX"
            spellCheck={false}
            onChange={(e) => setSource(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                place();
              }
            }}
          />
        </label>
        <div className="formula-options">
          <div className="formula-option-group" role="group" aria-label="Cỡ chữ công thức">
            <span className="hint">Cỡ chữ:</span>
            {FORMULA_SIZES.map((s) => (
              <button
                key={s}
                type="button"
                className={s === size ? "btn btn-compact btn-primary" : "btn btn-compact"}
                aria-pressed={s === size}
                onClick={() => setSize(s)}
              >
                {s}px
              </button>
            ))}
          </div>
          <div className="formula-option-group" role="group" aria-label="Màu công thức">
            <span className="hint">Màu:</span>
            {FORMULA_COLORS.map((c) => (
              <button
                key={c.color}
                type="button"
                className={c.color === color ? "swatch active" : "swatch"}
                style={{ background: c.color }}
                aria-label={`Màu ${c.name}`}
                aria-pressed={c.color === color}
                onClick={() => setColor(c.color)}
              />
            ))}
          </div>
        </div>
        <div className="formula-preview" role="group" aria-label="Xem trước công thức" style={{ color, fontSize: size }}>
          {latex === "" ? (
            <span className="hint">Nhập công thức ở trên để xem trước KaTeX.</span>
          ) : shown.html === null ? (
            <span>{latex}</span>
          ) : (
            <span dangerouslySetInnerHTML={{ __html: shown.html }} />
          )}
        </div>
        {!shown.ok && (
          <p className="hint">Cú pháp LaTeX chưa khớp hoàn toàn — bạn vẫn có thể chèn hoặc chỉnh lại dấu ngoặc.</p>
        )}
        <div className="question-actions">
          <button type="button" className="btn" onClick={close}>
            Huỷ
          </button>
          <button type="button" className="btn btn-primary" disabled={latex.trim() === ""} onClick={place}>
            Chèn công thức (Ctrl+Enter)
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
