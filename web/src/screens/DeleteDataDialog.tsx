import { useEffect, useRef, useState } from "react";
import { refreshLibrary } from "../library/refresh";
import type { ErasePreview, EraseResult } from "../ports/types";
import { confirmsErase } from "../services/account";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { runAsync } from "../stores/report";
import { useSettingsStore } from "../stores/settings";
import { ModalFrame } from "./ModalFrame";

const count = (preview: ErasePreview | null, key: keyof ErasePreview) => (preview ? String(preview[key]) : "…");

export function levelOneLine(preview: ErasePreview | null): string {
  return `Xoá ${count(preview, "rosterNames")} tên học sinh lưu trên máy. Sổ ghi chú giữ nguyên.`;
}

export function levelTwoLine(preview: ErasePreview | null): string {
  return (
    `Xoá ${count(preview, "lessons")} sổ, ${count(preview, "trashed")} sổ trong thùng rác, ` +
    `${count(preview, "rosterNames")} tên học sinh, ${count(preview, "byokKeys")} khoá AI` +
    ", bộ nhớ đệm 3D và nhật ký. Không thể hoàn tác."
  );
}

export function resultHint(result: EraseResult): string {
  const level2 = result.level === 2 ? `, ${result.removedLessons} sổ, ${result.secretsCleared} khoá` : "";
  return `Đã xoá ${result.removedRosterNames} tên học sinh${level2}.`;
}

/** The modal "delete-data": a preview, a typed word for level 2, then what the core verified. */
export function DeleteDataDialog() {
  const services = useServices();
  const close = () => useAppStore.getState().openModal(null);
  const [level, setLevel] = useState<1 | 2>(1);
  const [preview, setPreview] = useState<ErasePreview | null>(null);
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<EraseResult | null>(null);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    runAsync(async () => {
      const read = await services.account.erasePreview();
      if (open.current) setPreview(read);
    });
    return () => {
      open.current = false;
    };
  }, [services]);

  const confirmed = confirmsErase(typed);
  const erase = () =>
    runAsync(async () => {
      setBusy(true);
      try {
        let done: EraseResult;
        if (level === 1) {
          done = await services.account.eraseLevel1();
        } else {
          // Nothing open may write a notebook back after the core has removed it.
          useAppStore.getState().clearAllTabs();
          services.engine.showPlaceholder();
          useAppStore.getState().setSaveStatus({ kind: "idle" });
          await services.lessons.discardPending();
          done = await services.account.eraseLevel2(typed);
          useSettingsStore.getState().resetReviewState();
        }
        if (open.current) setResult(done);
        await refreshLibrary(services);
      } finally {
        if (open.current) setBusy(false);
      }
    });

  return (
    <ModalFrame title="Xoá dữ liệu" onClose={close}>
      {result ? (
        <div className="erase-result" role="status">
          {result.verifiedClean ? (
            <p>Đã xoá xong và kiểm lại: không còn dấu vết.</p>
          ) : (
            <>
              <p>Đã xoá nhưng còn mục chưa xoá được:</p>
              <ul>
                {result.leftovers.map((item, i) => (
                  <li key={i}>{item}</li>
                ))}
              </ul>
            </>
          )}
          <p className="hint">{resultHint(result)}</p>
          <div className="question-actions">
            <button type="button" className="btn btn-primary" onClick={close}>
              Đóng
            </button>
          </div>
        </div>
      ) : (
        <form
          className="erase-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy && (level === 1 || confirmed)) erase();
          }}
        >
          <div className="erase-levels">
            {([1, 2] as const).map((lvl) => (
              <label key={lvl} className={lvl === level ? "erase-level chosen" : "erase-level"}>
                <input type="radio" name="lvl" checked={lvl === level} onChange={() => setLevel(lvl)} />
                <span>
                  <strong>{lvl === 1 ? "Mức 1 — Danh sách học sinh" : "Mức 2 — Toàn bộ dữ liệu trên máy này"}</strong>
                  <span className="erase-level-line">{lvl === 1 ? levelOneLine(preview) : levelTwoLine(preview)}</span>
                </span>
              </label>
            ))}
          </div>
          {level === 2 && (
            <label className="field">
              <span>
                Gõ chữ <strong>XOÁ</strong> để xác nhận
              </span>
              <input
                className="text-input"
                autoComplete="off"
                aria-label="Gõ XOÁ để xác nhận"
                value={typed}
                onChange={(e) => setTyped(e.target.value)}
              />
            </label>
          )}
          <p className="hint">Nên sao lưu (.vellorabackup) trước khi xoá mức 2.</p>
          <div className="question-actions">
            <button type="button" className="btn" onClick={close}>
              Huỷ
            </button>
            <button type="submit" className="btn btn-danger" disabled={busy || (level === 2 && !confirmed)}>
              {busy ? "Đang xoá…" : level === 1 ? "Xoá danh sách học sinh" : "Xoá toàn bộ dữ liệu"}
            </button>
          </div>
        </form>
      )}
    </ModalFrame>
  );
}
