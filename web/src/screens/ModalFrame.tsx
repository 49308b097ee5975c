import { useEffect, useRef, type ReactNode } from "react";
import { isTopFrame, pushFrame, removeFrame } from "../stores/modalStack";
import { holdFocus } from "./focusTrap";

const FOCUSABLE = "input, button, select, textarea, [tabindex]";

/**
 * Where typing should land when the dialog opens: the control the dialog marks
 * as its answer, else its first control. The head's "×" comes last, since a
 * letter or Space sent there would close the dialog instead of reaching it.
 */
function initialFocus(box: HTMLElement, body: HTMLElement): HTMLElement | null {
  return (
    box.querySelector<HTMLElement>("[data-autofocus]") ??
    body.querySelector<HTMLElement>(FOCUSABLE) ??
    box.querySelector<HTMLElement>(FOCUSABLE)
  );
}

export interface ModalFrameProps {
  title: string;
  onClose: () => void;
  wide?: boolean;
  /**
   * Input made before the dialog showed is still on its way to the page:
   * the dialog leaves the focus where it is and lets presses outside its box
   * through to the page, so that keys and strokes land where they were aimed
   * rather than on the dialog.
   */
  inputOnItsWay?: boolean;
  children?: ReactNode;
}

export function ModalFrame({ title, onClose, wide = false, inputOnItsWay = false, children }: ModalFrameProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const passInput = useRef(inputOnItsWay);

  useEffect(() => {
    const token = pushFrame();
    // Input is stamped with when it was made: an Escape pressed before the
    // dialog showed, handled late by a busy page, was not meant for it.
    const shownAt = performance.now();
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (boxRef.current && bodyRef.current && !passInput.current) initialFocus(boxRef.current, bodyRef.current)?.focus();
    const release = boxRef.current ? holdFocus(boxRef.current, () => isTopFrame(token)) : () => {};
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !isTopFrame(token) || event.timeStamp < shownAt) return;
      event.preventDefault();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      release();
      removeFrame(token);
      // A dialog that took no focus gives none back, unless its going left the focus nowhere.
      const focusLost = !document.activeElement || document.activeElement === document.body;
      if (opener && opener.isConnected && (!passInput.current || focusLost)) opener.focus();
    };
  }, []);

  return (
    // A press that continues a double-click is not one of its own: the
    // double-click that opened the dialog must not close it again.
    <div
      className={inputOnItsWay ? "modal-backdrop passes-input" : "modal-backdrop"}
      onMouseDown={(event) => {
        if (event.detail <= 1) closeRef.current();
      }}
    >
      <div
        ref={boxRef}
        className={wide ? "modal-box wide" : "modal-box"}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div className="modal-head">
          <h2>{title}</h2>
          <button type="button" className="mini-pill" aria-label="Đóng" onClick={() => closeRef.current()}>
            ×
          </button>
        </div>
        <div ref={bodyRef} className="modal-body">{children}</div>
      </div>
    </div>
  );
}
