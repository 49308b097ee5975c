import { PanelLeft } from "lucide-react";
import { useEffect, useLayoutEffect } from "react";
import { BoardView } from "./BoardView";
import { HomeScreen } from "../screens/HomeScreen";
import { AssistantPanel } from "../screens/AssistantPanel";
import { LibraryDrawer } from "../screens/LibraryDrawer";
import { TopBar } from "../screens/TopBar";
import { ForcedUpdateDialog, MaintenanceBanner } from "../screens/UpdateNotices";
import { ChromeBottom, ChromeOverlay, ChromeSide, ChromeTop } from "../chrome/Chrome";
import { useCommandRing } from "../commands/useCommands";
import { PLACEHOLDER_ID } from "../document/types";
import { useAppStore } from "../stores/app";
import { useAssistantChat } from "../stores/assistantChat";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import { JobProgress } from "../toasts/JobProgress";
import { ToastHost } from "../toasts/ToastHost";
import { usePresentingFullScreen } from "./fullscreen";
import { ModalRouter } from "./ModalRouter";
import { QuestionHost } from "./QuestionHost";
import { useServices } from "../services/ServicesContext";
import { captureScriptErrors, flushBeforeClose } from "./startup";
import { interceptWindowClose } from "./windowClose";
import { keepMenuToTypedFields } from "./hostMenu";
import { InstalledUpdateNotice } from "./InstalledUpdateNotice";
import { useChromeAhead } from "./chromeAhead";
import { followViewRestart } from "./viewRestart";
import { useLibraryActions } from "../library/hooks";
import type { BoardEngine } from "../board/engine";
import type { Theme } from "../base/uiSettings";

export const DESK_COLORS = { dark: "#15181e", light: "#eef1f5" } as const;

/**
 * Dresses the page and the board's desk in the theme. The page calls it once
 * before its first render and the shell again on every change: a dark
 * theme taken up only after the first frames showed the library light.
 */
export function applyTheme(theme: Theme, engine: Pick<BoardEngine, "setDeskColor">): void {
  document.documentElement.setAttribute("data-theme", theme);
  engine.setDeskColor(theme === "dark" ? DESK_COLORS.dark : DESK_COLORS.light);
}

/** The board shows for a real lesson while a tab is active, or when no tab is open at all. */
export function isBoardShown(docId: string | null, openTabCount: number, activeTabId: string | null): boolean {
  return docId !== null && docId !== PLACEHOLDER_ID && (activeTabId !== null || openTabCount === 0);
}

/** Brings the page column back once the teacher has closed it. */
function OutlineReopenFab() {
  const outlineOpen = useAppStore((s) => s.outlineOpen);
  const showRuler = useAppStore((s) => s.showRuler);
  if (outlineOpen) return null;
  return (
    <button
      type="button"
      className={showRuler ? "outline-reopen-fab with-ruler" : "outline-reopen-fab"}
      aria-label="Hiện cột Trang thu nhỏ và Mục lục"
      title="Hiện cột Trang & Mục lục"
      onClick={() => useAppStore.getState().setOutlineOpen(true)}
    >
      <PanelLeft size={16} aria-hidden />
    </button>
  );
}

export function Shell() {
  const services = useServices();
  const docId = useBoardStore((s) => s.doc?.id ?? null);
  const openTabCount = useAppStore((s) => s.openTabs.length);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const presentingFlag = useAppStore((s) => s.presenting);
  const drawerOpen = useAppStore((s) => s.drawerOpen);
  const assistantOpen = useAppStore((s) => s.assistantOpen);
  const theme = useSettingsStore((s) => s.theme);
  const locale = useSettingsStore((s) => s.locale);
  const fontScale = useSettingsStore((s) => s.fontScale);
  const libraryLoaded = useAppStore((s) => s.libraryLoaded);

  const boardShown = isBoardShown(docId, openTabCount, activeTabId);
  const presenting = presentingFlag && boardShown;

  useEffect(() => captureScriptErrors(services), [services]);
  // The assistant's conversation belongs to the open notebook.
  useEffect(() => useAssistantChat.getState().resetFor(docId), [docId]);
  useEffect(
    () => interceptWindowClose((handed) => flushBeforeClose(services, handed), { isDesktop: services.isDesktop }),
    [services],
  );
  useEffect(() => (services.isDesktop ? keepMenuToTypedFields() : undefined), [services]);
  const library = useLibraryActions();
  useEffect(() => {
    if (!services.isDesktop) return undefined;
    return followViewRestart(window, {
      openLesson: library.reopenLesson,
      toast: (text) => useAppStore.getState().toast("info", text),
    });
  }, [services, library]);
  useLayoutEffect(() => applyTheme(theme, services.engine), [services, theme]);
  useEffect(() => {
    document.documentElement.lang = locale;
    services.engine.setLocale(locale);
  }, [services, locale]);
  useEffect(() => {
    document.documentElement.setAttribute("data-font-scale", fontScale);
  }, [fontScale]);
  usePresentingFullScreen(presenting);
  const ring = useCommandRing(boardShown);
  const chrome = { boardShown, presenting, mounted: useChromeAhead(boardShown, libraryLoaded) };
  const shellClass = presenting ? "app-shell presenting" : boardShown ? "app-shell" : "app-shell board-away";

  return (
    <div className={shellClass}>
      {!presenting && <TopBar />}
      {!presenting && <MaintenanceBanner />}
      {!presenting && <InstalledUpdateNotice />}
      <ChromeTop {...chrome} />
      <div className="workspace">
        <ChromeSide {...chrome} />
        {drawerOpen && !presenting && <LibraryDrawer />}
        <main className="board-area">
          <div
            className={boardShown ? "board-stack" : "board-stack hidden"}
            aria-hidden={boardShown ? undefined : true}
          >
            <BoardView onDoubleTap={ring.onDoubleTap} shown={boardShown} />
            {boardShown && !presenting && <OutlineReopenFab />}
          </div>
          <ChromeOverlay {...chrome} />
          {ring.view}
          {!boardShown && <HomeScreen />}
        </main>
        {assistantOpen && boardShown && !presenting && <AssistantPanel />}
      </div>
      <ChromeBottom {...chrome} />
      <ModalRouter />
      <QuestionHost />
      <ForcedUpdateDialog />
      <JobProgress />
      <ToastHost />
    </div>
  );
}
