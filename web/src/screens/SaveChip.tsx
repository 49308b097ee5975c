import { Check, Clock, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { PLACEHOLDER_ID } from "../document/types";
import { displayMessage } from "../errors/appError";
import { reportError, runAsync } from "../stores/report";
import { useLibraryActions } from "../library/hooks";
import type { LessonHistory, SaveVersionInfo } from "../ports/types";
import { useServices } from "../services/ServicesContext";
import { useAppStore, type SaveStatus } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useDispatch } from "../commands/useCommands";

export function chipText(status: SaveStatus): string {
  switch (status.kind) {
    case "idle":
      return "Đã lưu trên máy";
    case "dirty":
      return "Chưa lưu…";
    case "saving":
      return "Đang lưu…";
    case "saved":
      return "Đã lưu";
    case "error":
      return `Chưa lưu được: ${displayMessage(status.error)}`;
  }
}

export function chipTone(status: SaveStatus): "tone-muted" | "tone-ok" | "tone-error" {
  if (status.kind === "saved") return "tone-ok";
  if (status.kind === "error") return "tone-error";
  return "tone-muted";
}

/** "time · pages trang · strokes nét · size KB"; a time of 0 reads "Vừa xong". */
export function versionLine(v: SaveVersionInfo): string {
  const time = v.updatedAtMs
    ? new Date(v.updatedAtMs).toLocaleString("vi-VN", {
        day: "2-digit",
        month: "2-digit",
        hour: "2-digit",
        minute: "2-digit",
        second: "2-digit",
      })
    : "Vừa xong";
  const kb = Math.max(1, Math.round(v.sizeBytes / 1024));
  return `${time} · ${v.pageCount} trang · ${v.strokeCount} nét · ${kb} KB`;
}

/** The save status of the open notebook, with the history popover. */
export function SaveChip() {
  const services = useServices();
  const actions = useLibraryActions();
  const runCommand = useDispatch();
  const status = useAppStore((s) => s.saveStatus);
  const open = useAppStore((s) => s.saveHistoryOpen);
  const setOpen = useAppStore((s) => s.setSaveHistoryOpen);
  const doc = useBoardStore((s) => s.doc);
  // A read is kept with the notebook it describes: another notebook's versions,
  // and a restore button that would act on the wrong notebook, never show.
  const [read, setRead] = useState<{ id: string; history: LessonHistory } | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const chipRef = useRef<HTMLButtonElement>(null);
  const readSeq = useRef(0);
  const docId = doc && doc.id !== PLACEHOLDER_ID ? doc.id : null;
  const history = read !== null && read.id === docId ? read.history : null;

  useEffect(() => {
    readSeq.current += 1;
    if (!open || docId === null) return;
    const mine = readSeq.current;
    services.lessons.saveHistory(docId).then(
      (h) => {
        if (mine === readSeq.current) setRead({ id: docId, history: h });
      },
      (error) => {
        if (mine === readSeq.current) reportError(error);
      },
    );
  }, [open, docId, doc, status, services]);

  // Each opening starts from a fresh read, not from what the disk held last time.
  useEffect(() => {
    if (!open) setRead(null);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [open, setOpen]);

  // Escape closes the panel through the window's key map; the focus goes
  // back to the chip, as it goes back from a dialog, rather than to the page.
  // Seen before the panel goes away, while the focus is still in it.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      const at = document.activeElement;
      if (at === null || at === document.body || rootRef.current?.contains(at)) chipRef.current?.focus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);

  if (docId === null) return null;
  const tone = chipTone(status);
  const Icon = status.kind === "saved" ? Check : status.kind === "error" ? TriangleAlert : Clock;

  return (
    <div className="save-chip-wrap" ref={rootRef}>
      <button
        ref={chipRef}
        type="button"
        className={`save-chip ${tone}`}
        title="Xem lịch sử lưu & khôi phục bản lưu trước"
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={() => setOpen(!open)}
      >
        <Icon size={14} aria-hidden />
        <span role="status" aria-live="polite">
          {chipText(status)}
        </span>
      </button>
      {status.kind === "error" && (
        <button type="button" className="btn btn-compact" onClick={() => runAsync(() => services.lessons.flush())}>
          Thử lại
        </button>
      )}
      {open && (
        <div className="save-history" role="dialog" aria-label="Lịch sử lưu và khôi phục">
          <div className="save-history-head">
            <strong>Lịch sử lưu & Khôi phục</strong>
            <button
              type="button"
              className="btn btn-compact"
              onClick={() =>
                runAsync(async () => {
                  await services.lessons.flushOrThrow();
                  const mine = ++readSeq.current;
                  const h = await services.lessons.saveHistory(docId);
                  if (mine === readSeq.current) setRead({ id: docId, history: h });
                })
              }
            >
              Lưu ngay
            </button>
          </div>
          <section className="save-card">
            <div className="save-card-head">
              Bản hiện tại (lesson.json)
              {history?.current && <span className="save-sum"> #{history.current.checksumSha256.slice(0, 8)}</span>}
            </div>
            <div className="hint">
              {history === null
                ? "Đang đọc thông tin bản lưu trên máy…"
                : history.current
                  ? versionLine(history.current)
                  : null}
            </div>
          </section>
          <section className="save-card">
            <div className="save-card-head">Bản lưu trước đó (lesson.prev.json)</div>
            {history === null ? null : history.previous ? (
              <>
                <div className="hint">{versionLine(history.previous)}</div>
                <button type="button" className="btn btn-compact" onClick={() => actions.restorePreviousRevision(docId)}>
                  Khôi phục bản lưu trước
                </button>
              </>
            ) : (
              <div className="hint">Chưa có bản lưu trước. Vellora tự giữ bản tốt liền trước mỗi khi lưu lượt mới.</div>
            )}
          </section>
          {history?.hasV1Backup && (
            <p className="hint">Sổ này vẫn giữ bản gốc trước nâng cấp tại lesson.v1.bak.json.</p>
          )}
          <section className="save-card">
            <div className="save-card-head">Sao lưu toàn thư viện (.vellorabackup)</div>
            <div className="save-backup-actions">
              <button
                type="button"
                className="btn btn-compact"
                onClick={() => {
                  setOpen(false);
                  runCommand("backup-pack");
                }}
              >
                Xuất gói sao lưu
              </button>
              <button
                type="button"
                className="btn btn-compact"
                onClick={() => {
                  setOpen(false);
                  actions.restoreBackupPackage();
                }}
              >
                Khôi phục từ tệp…
              </button>
            </div>
          </section>
        </div>
      )}
    </div>
  );
}
