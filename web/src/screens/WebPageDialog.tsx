import { useEffect, useRef, useState } from "react";
import { commitInsert } from "../board/landing";
import { activePage } from "../document/edit";
import { displayMessage, toAppError } from "../errors/appError";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { ModalFrame } from "./ModalFrame";

export const WEB_DIALOG_TITLE = "Chèn trang web / YouTube";

/** The dialog "web": one address, embedded near the top of the shown page. */
export function WebPageDialog() {
  const { engine, io } = useServices();
  const [address, setAddress] = useState("");
  const [error, setError] = useState<string | null>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  // The frame focuses its first control after this effect; the address field wins.
  useEffect(() => queueMicrotask(() => fieldRef.current?.focus()), []);
  const close = () => useAppStore.getState().openModal(null);

  const submit = () => {
    const page = activePage(engine.doc);
    try {
      const next = io.addWeb(engine.doc, address, {
        x: Math.round(page.width / 2 - 240),
        y: 120,
      });
      commitInsert(engine, next);
      close();
    } catch (e) {
      setError(displayMessage(toAppError(e)));
    }
  };

  return (
    <ModalFrame title={WEB_DIALOG_TITLE} onClose={close}>
      <form
        className="web-page-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (address.trim() !== "") submit();
        }}
      >
        <label className="field">
          <span>Địa chỉ trang</span>
          <input
            ref={fieldRef}
            className="text-input"
            value={address}
            placeholder="https://www.youtube.com/watch?v=dQw4w9WgXcQ"
            onChange={(e) => setAddress(e.target.value)}
          />
        </label>
        <p className="hint">Chỉ nhận https. Trang chạy trong khung cách ly, không đọc được dữ liệu của app.</p>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <div className="question-actions">
          <button type="button" className="btn" onClick={close}>
            Huỷ
          </button>
          <button type="submit" className="btn btn-primary" disabled={address.trim() === ""}>
            Chèn
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}
