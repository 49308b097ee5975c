// The desktop window loads the page again when the page's process ends (a
// machine short of memory ends the biggest one first). The page keeps in its
// address's fragment the notebook it shows, whether it holds work the core
// has not acknowledged, and the notebooks open in tabs; the page loaded
// again, told so by the window (`window.__VELLORA_VIEW_RESTARTED__`), brings
// the tabs back, opens that notebook and says in one line what, if anything,
// was not saved. What was saved is what the core acknowledged: the notebook
// as it opens again. (A tab left behind was saved when it was left.)
import type { LessonDocument } from "../document/types";
import { useAppStore, type OpenTab, type SaveStatus } from "../stores/app";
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
  /** The open tabs in their order, the shown notebook's among them. */
  tabs: OpenTab[];
}

export function markFragment(mark: AddressMark): string {
  const params = new URLSearchParams();
  if (mark.lessonId !== null) params.set("lesson", mark.lessonId);
  if (mark.lessonId !== null && mark.unsaved) params.set("unsaved", "1");
  for (const tab of mark.tabs) {
    params.append("tab", tab.id);
    params.append("title", tab.title);
  }
  const text = params.toString();
  return text === "" ? "" : `#${text}`;
}

export function readMark(hash: string): AddressMark {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const id = params.get("lesson");
  const titles = params.getAll("title");
  const tabs = params
    .getAll("tab")
    .flatMap((tabId, k) => (tabId && k < titles.length ? [{ id: tabId, title: titles[k] }] : []));
  return { lessonId: id ? id : null, unsaved: params.get("unsaved") === "1", tabs };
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
  /** Opens the notebook; true once it is shown, false when it could not be. */
  openLesson(id: string): Promise<boolean>;
  toast(text: string): void;
}

type AddressWindow = Pick<Window, "location" | "history" | "__VELLORA_VIEW_RESTARTED__">;

/**
 * Brings the tabs back and opens the notebook again after a restart of the
 * view, then keeps the address up to date. Returns the unsubscribe.
 */
export function followViewRestart(win: AddressWindow, deps: RestartDeps): () => void {
  const restarted = win.__VELLORA_VIEW_RESTARTED__ === true;
  const mark = readMark(win.location.hash);
  const write = (next: AddressMark) => {
    // The query stays: the served page's address carries the token it is
    // given its key by, and a reload without it would get no key.
    const url = `${win.location.pathname}${win.location.search}${markFragment(next)}`;
    if (url !== `${win.location.pathname}${win.location.search}${win.location.hash}`) {
      win.history.replaceState(win.history.state, "", url);
    }
  };
  // Until the notebook is back, the address keeps naming it, so that a
  // second restart still finds it. The wait ends too when it cannot be
  // opened, or once another notebook is open: the address then follows
  // what is open, and the line says nothing of a notebook not shown.
  let waitingFor = restarted ? mark.lessonId : null;
  const giveUp = () => {
    waitingFor = null;
    deps.toast(restartMessage({ ...mark, lessonId: null }, null));
  };
  const settle = (doc: LessonDocument | null, activeTabId: string | null) => {
    if (waitingFor === null) return;
    if (doc?.id === waitingFor) {
      waitingFor = null;
      deps.toast(restartMessage(mark, doc.updatedAtMs));
    } else if (activeTabId !== null && activeTabId !== waitingFor) giveUp();
  };
  const update = () => {
    const app = useAppStore.getState();
    settle(useBoardStore.getState().doc, app.activeTabId);
    if (waitingFor !== null) return;
    write({
      lessonId: app.activeTabId,
      unsaved: app.activeTabId !== null && holdsUnsaved(app.saveStatus),
      tabs: app.openTabs,
    });
  };
  const stopApp = useAppStore.subscribe(update);
  const stopBoard = useBoardStore.subscribe(update);
  if (restarted) {
    // In their order, before the shown one opens: it takes its own place among them.
    for (const tab of mark.tabs) useAppStore.getState().upsertTab(tab.id, tab.title, false);
    const awaited = mark.lessonId;
    if (awaited === null) deps.toast(restartMessage(mark, null));
    else
      void deps.openLesson(awaited).then((opened) => {
        if (opened || waitingFor !== awaited) return;
        giveUp();
        update();
      });
  }
  update();
  return () => {
    stopApp();
    stopBoard();
  };
}
