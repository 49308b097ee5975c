// The desktop window loads the page again when the page's process ends (a
// machine short of memory ends the biggest one first). The page keeps in its
// address's fragment the notebook it shows and whether it holds work the
// core has not acknowledged; the page loaded again, told so by the window
// (`window.__VELLORA_VIEW_RESTARTED__`), opens that notebook and says in one line what, if anything, was not
// saved. What was saved is what the core acknowledged: the notebook as it
// opens again.
import type { LessonDocument } from "../document/types";
import { useAppStore, type SaveStatus } from "../stores/app";
import { useBoardStore } from "../stores/board";

declare global {
  interface Window {
    /** Set by the desktop window in the page it loaded again after the page's process ended. */
    __VELLORA_VIEW_RESTARTED__?: boolean;
  }
}

export interface AddressMark {
  lessonId: string | null;
  unsaved: boolean;
}

export function markFragment(mark: AddressMark): string {
  if (mark.lessonId === null) return "";
  const params = new URLSearchParams({ lesson: mark.lessonId });
  if (mark.unsaved) params.set("unsaved", "1");
  return `#${params.toString()}`;
}

export function readMark(hash: string): AddressMark {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const id = params.get("lesson");
  return { lessonId: id ? id : null, unsaved: params.get("unsaved") === "1" };
}

/** Work that may not have reached the core: waiting, on its way, or refused. */
export function holdsUnsaved(status: SaveStatus): boolean {
  return status.kind === "dirty" || status.kind === "saving" || status.kind === "error";
}

function clockTime(ms: number): string {
  const at = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

/** The one line said once the page is back; `savedAtMs` is the reopened notebook's last save. */
export function restartMessage(mark: AddressMark, savedAtMs: number | null): string {
  const head = "Phần hiển thị vừa bị dừng và đã được mở lại";
  if (mark.lessonId === null) return `${head}.`;
  if (!mark.unsaved) return `${head}; mọi thay đổi của sổ đều đã được lưu.`;
  if (savedAtMs === null) return `${head}; những thay đổi cuối cùng của sổ chưa kịp lưu.`;
  return `${head}; sổ đã được lưu đến ${clockTime(savedAtMs)}, những thay đổi sau lúc đó chưa kịp lưu.`;
}

export interface RestartDeps {
  openLesson(id: string): void;
  toast(text: string): void;
}

type AddressWindow = Pick<Window, "location" | "history" | "__VELLORA_VIEW_RESTARTED__">;

/**
 * Opens the notebook again after a restart of the view, then keeps the
 * address up to date. Returns the unsubscribe.
 */
export function followViewRestart(win: AddressWindow, deps: RestartDeps): () => void {
  const restarted = win.__VELLORA_VIEW_RESTARTED__ === true;
  const mark = readMark(win.location.hash);
  const write = (next: AddressMark) => {
    const url = `${win.location.pathname}${markFragment(next)}`;
    if (url !== `${win.location.pathname}${win.location.search}${win.location.hash}`) {
      win.history.replaceState(win.history.state, "", url);
    }
  };
  // Until the notebook is back, the address keeps naming it, so that a
  // second restart still finds it.
  let waitingFor = restarted ? mark.lessonId : null;
  const settle = (doc: LessonDocument | null) => {
    if (waitingFor === null || doc?.id !== waitingFor) return;
    waitingFor = null;
    deps.toast(restartMessage(mark, doc.updatedAtMs));
  };
  const update = () => {
    settle(useBoardStore.getState().doc);
    if (waitingFor !== null) return;
    const app = useAppStore.getState();
    write({ lessonId: app.activeTabId, unsaved: app.activeTabId !== null && holdsUnsaved(app.saveStatus) });
  };
  const stopApp = useAppStore.subscribe(update);
  const stopBoard = useBoardStore.subscribe(update);
  if (restarted) {
    if (mark.lessonId === null) deps.toast(restartMessage(mark, null));
    else deps.openLesson(mark.lessonId);
  }
  update();
  return () => {
    stopApp();
    stopBoard();
  };
}
