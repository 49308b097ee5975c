// The update bell with its popover, the maintenance banner and the dialog
// that holds the application until an unsupported version is updated. The
// core checks, verifies, downloads and opens; these only show its answer.
// Manifest texts are rendered as text, never as markup, and addresses open
// only through the core, which refuses anything but official pages.
import { Bell, BellRing, RefreshCw, TriangleAlert, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { APP_VERSION } from "../config";
import { backupFileName, backupToast } from "../services/account";
import { useServices } from "../services/ServicesContext";
import {
  bannerToShow,
  checkAndKeep,
  currentVersionText,
  minimumVersion,
  offerText,
  releasePage,
  sizeText,
  whatsNew,
} from "../services/updater";
import type { UpdaterService } from "../services/updater";
import { useAppStore } from "../stores/app";
import { isTopFrame, pushFrame, removeFrame } from "../stores/modalStack";
import { reportError, runAsync } from "../stores/report";
import { holdFocus } from "./focusTrap";

/**
 * Opens the release page through the core; when no browser takes it, the
 * address is kept for `ReleasePageAddress` so the teacher can still get
 * there, and the error goes on to its toast.
 */
async function openReleasePage(updater: UpdaterService, url: string, unopened: (url: string) => void): Promise<void> {
  try {
    await updater.openUrl(url);
  } catch (error) {
    unopened(url);
    throw error;
  }
}

/** A release page that could not be opened, as an address to copy into a browser. */
function ReleasePageAddress({ url }: { url: string }) {
  const app = useAppStore.getState;
  const copy = () =>
    runAsync(async () => {
      await navigator.clipboard.writeText(url);
      app().toast("ok", "Đã chép địa chỉ trang phát hành.");
    });
  return (
    <div className="update-page-address">
      <p className="hint">Không mở được trình duyệt. Hãy chép địa chỉ này vào trình duyệt để tải bản mới:</p>
      <input
        type="text"
        readOnly
        value={url}
        aria-label="Địa chỉ trang phát hành"
        onFocus={(event) => event.currentTarget.select()}
      />
      <button type="button" className="btn btn-compact" onClick={copy}>
        Chép địa chỉ
      </button>
    </div>
  );
}

export function UpdateBell() {
  const services = useServices();
  const info = useAppStore((s) => s.updateInfo);
  const open = useAppStore((s) => s.updatePopoverOpen);
  const checkFailed = useAppStore((s) => s.updateCheckFailed);
  const checking = useAppStore((s) => s.updateChecking);
  const installing = useAppStore((s) => s.updateInstalling);
  const app = useAppStore.getState;
  const wrapRef = useRef<HTMLDivElement>(null);
  // The core answered that its installer cannot start on this machine: the
  // popover then offers the release page instead of a second try.
  const [pageOffered, setPageOffered] = useState(false);
  const [unopenedPage, setUnopenedPage] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (wrapRef.current && !wrapRef.current.contains(event.target as Node)) app().setUpdatePopoverOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [open, app]);

  const hasUpdate = info?.hasUpdate ?? false;
  const latest = info?.latestVersion ?? APP_VERSION;
  const kind = pageOffered ? "manual" : (info?.installKind ?? "");

  const check = () =>
    runAsync(async () => {
      app().setUpdateChecking(true);
      try {
        const result = await checkAndKeep(services.updater);
        if (result.hasUpdate) app().toast("info", `Đã có phiên bản mới Vellora v${result.latestVersion}.`);
        else app().toast("ok", `Vellora v${result.currentVersion} đang là phiên bản mới nhất.`);
      } finally {
        app().setUpdateChecking(false);
      }
    });

  const install = () =>
    runAsync(async () => {
      app().setUpdateInstalling(true);
      try {
        // The installer may close the program: the open notebook lands first, or nothing starts.
        await services.lessons.flushOrThrow();
        const result = await services.updater.install();
        if (!result.launched && !result.openedUrl) {
          setPageOffered(true);
          app().toast("info", result.message);
          return;
        }
        app().toast("ok", result.message);
        app().setUpdatePopoverOpen(false);
      } finally {
        app().setUpdateInstalling(false);
      }
    });

  const openPage = () =>
    runAsync(async () => {
      await openReleasePage(services.updater, releasePage(info), setUnopenedPage);
      app().setUpdatePopoverOpen(false);
    });

  const version = hasUpdate ? latest : APP_VERSION;
  return (
    <div className="update-bell-wrap" ref={wrapRef}>
      <button
        type="button"
        className={hasUpdate ? "icon-ghost-btn update-bell has-update" : "icon-ghost-btn update-bell"}
        aria-label={hasUpdate ? `Có bản cập nhật mới v${latest}` : "Thông báo và cập nhật"}
        title={hasUpdate ? `Có bản cập nhật mới Vellora v${latest}` : "Thông báo cập nhật & Có gì mới"}
        aria-expanded={open}
        onClick={() => app().setUpdatePopoverOpen(!open)}
      >
        {hasUpdate ? <BellRing size={16} aria-hidden /> : <Bell size={16} aria-hidden />}
        {hasUpdate && (
          <>
            <span className="update-badge">Bản mới v{latest}</span>
            <span className="update-dot" aria-hidden />
          </>
        )}
      </button>
      {open && (
        <div className="update-popover" role="dialog" aria-label="Thông báo cập nhật Vellora">
          <div className="update-popover-head">
            <strong>Thông báo & Cập nhật</strong>
            <button type="button" className="btn btn-compact" disabled={checking || installing} onClick={check}>
              <RefreshCw size={13} aria-hidden className={checking ? "spin-icon" : undefined} />
              {checking ? "Đang kiểm tra…" : "Kiểm tra bản mới"}
            </button>
          </div>
          {info && hasUpdate ? (
            <div className="update-banner">
              <div>
                <span className="update-pill">Vellora v{latest}</span> {info.publishedAt ?? ""} {sizeText(info.sizeBytes)}
              </div>
              {info.title && <strong>{info.title}</strong>}
              <p className="hint">{offerText(kind)}</p>
              {kind === "auto" ? (
                <button type="button" className="btn btn-primary" disabled={installing} onClick={install}>
                  {installing ? "Đang tải và xác minh bộ cài…" : `Tải và cài đặt v${latest}`}
                </button>
              ) : (
                <button type="button" className="btn btn-primary" onClick={openPage}>
                  {kind === "store" ? "Mở App Store để cập nhật" : "Mở trang tải bản mới"}
                </button>
              )}
              {unopenedPage && <ReleasePageAddress url={unopenedPage} />}
            </div>
          ) : (
            <div className="update-current">
              <strong>Vellora v{info?.currentVersion ?? APP_VERSION}</strong>
              <span className="hint">{currentVersionText(info, checkFailed)}</span>
            </div>
          )}
          <section className="update-news">
            <h3>Có gì mới trong v{version}</h3>
            <ul>
              {whatsNew(info).map((note, i) => (
                <li key={i}>{note}</li>
              ))}
            </ul>
          </section>
        </div>
      )}
    </div>
  );
}

// The closed text is remembered for the page's life only: every start shows it again.
let closedBanner: string | null = null;

export function MaintenanceBanner() {
  const text = useAppStore((s) => s.updateInfo?.maintenanceBanner ?? null);
  const [closed, setClosed] = useState(closedBanner);
  const shown = bannerToShow(text, closed);
  if (!shown) return null;
  return (
    <div className="maintenance-banner" role="status" aria-live="polite">
      <TriangleAlert size={15} aria-hidden />
      <span>{shown}</span>
      <button
        type="button"
        className="icon-ghost-btn"
        aria-label="Đóng thông báo bảo trì"
        onClick={() => {
          closedBanner = shown;
          setClosed(shown);
        }}
      >
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}

/** Shown over everything while the running version is below the supported minimum; it cannot be closed. */
export function ForcedUpdateDialog() {
  const info = useAppStore((s) => s.updateInfo);
  if (!info?.forceUpdate) return null;
  return <ForcedUpdateBody />;
}

function ForcedUpdateBody() {
  const services = useServices();
  const info = useAppStore((s) => s.updateInfo)!;
  const installing = useAppStore((s) => s.updateInstalling);
  const app = useAppStore.getState;
  const [backingUp, setBackingUp] = useState(false);
  // An install was tried: whatever came of it, the release page stays on offer.
  const [tried, setTried] = useState(false);
  const [fallback, setFallback] = useState(false);
  const [unopenedPage, setUnopenedPage] = useState<string | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // A frame on the stack quiets any dialog's Escape beneath; no key reaches
    // the app's own handlers either (undo, the command search), while the
    // browser's own keys (Tab, Enter on a button) still work in the dialog.
    const token = pushFrame();
    // Tab is kept in the dialog first; the hold below would stop it reaching any later listener.
    const release = boxRef.current ? holdFocus(boxRef.current, () => isTopFrame(token)) : () => {};
    const holdKeys = (event: KeyboardEvent) => event.stopImmediatePropagation();
    window.addEventListener("keydown", holdKeys, true);
    boxRef.current?.querySelector<HTMLElement>("button")?.focus();
    return () => {
      window.removeEventListener("keydown", holdKeys, true);
      release();
      removeFrame(token);
    };
  }, []);

  const openPage = () =>
    runAsync(async () => {
      await openReleasePage(services.updater, releasePage(info), setUnopenedPage);
      app().toast("info", "Đã mở trang phát hành chính thức của Vellora.");
    });

  const backup = () =>
    runAsync(async () => {
      setBackingUp(true);
      try {
        await services.lessons.flush();
        const summary = await services.account.exportBackup(backupFileName(Date.now()));
        if (!summary) return;
        const { lessons, trash } = app();
        const { kind, text } = backupToast(summary, [...lessons, ...trash], false);
        app().toast(kind, text);
      } finally {
        setBackingUp(false);
      }
    });

  const update = async () => {
    if (info.installKind !== "auto") return openPage();
    app().setUpdateInstalling(true);
    try {
      // The update goes ahead even when the notebook cannot be saved: this version may not run on.
      await services.lessons.flush().catch(() => undefined);
      const result = await services.updater.install();
      if (!result.launched) setFallback(true);
      app().toast(result.launched ? "ok" : "info", result.message);
    } catch (error) {
      setFallback(true);
      reportError(error);
    } finally {
      setTried(true);
      app().setUpdateInstalling(false);
    }
  };

  const notes = info.notes.slice(0, 4);
  return (
    <div className="modal-backdrop forced-update-backdrop">
      <div
        ref={boxRef}
        className="modal-box forced-update"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="forced-update-title"
      >
        <div className="modal-head">
          <h2 id="forced-update-title">Cần cập nhật Vellora để tiếp tục</h2>
        </div>
        <div className="modal-body">
          <p>
            Phiên bản hiện tại (<strong>v{info.currentVersion}</strong>) đã cũ hơn mức tối thiểu được hỗ trợ (
            <strong>v{minimumVersion(info)}</strong>). Dữ liệu sổ trên máy của bạn vẫn an toàn.
          </p>
          {notes.length > 0 && (
            <ul>
              {notes.map((note, i) => (
                <li key={i}>{note}</li>
              ))}
            </ul>
          )}
          {fallback && info.installKind === "auto" && (
            <p className="hint">
              Chưa cài tự động được. Bạn có thể tải bản mới từ trang phát hành chính thức, hoặc sao lưu dữ liệu trước rồi
              thử lại.
            </p>
          )}
          <div className="question-actions">
            <button type="button" className="btn" disabled={backingUp} onClick={backup}>
              {backingUp ? "Đang sao lưu…" : "Sao lưu dữ liệu (.vellorabackup)"}
            </button>
            {tried && info.installKind === "auto" && (
              <button type="button" className="btn" onClick={openPage}>
                Mở trang phát hành
              </button>
            )}
            <button type="button" className="btn btn-primary" disabled={installing} onClick={() => void update()}>
              {installing ? "Đang tải bản cập nhật…" : `Cập nhật lên v${info.latestVersion}`}
            </button>
          </div>
          {unopenedPage && <ReleasePageAddress url={unopenedPage} />}
        </div>
      </div>
    </div>
  );
}
