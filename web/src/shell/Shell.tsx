import { useCallback, useEffect, useState } from "react";
import { BoardView } from "../board/BoardView";
import { HomeScreen } from "../screens/HomeScreen";
import { LibraryDrawer } from "../screens/LibraryDrawer";
import { TopBar } from "../screens/TopBar";
import type { DoubleTapReport } from "../board/doubleTap";
import { PLACEHOLDER_ID } from "../document/types";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import { ToastHost } from "../toasts/ToastHost";
import { usePresentingFullScreen } from "./fullscreen";
import { ModalRouter } from "./ModalRouter";
import { QuestionHost } from "./QuestionHost";
import { useServices } from "./ServicesContext";
import { captureScriptErrors, flushBeforeClose, runStartup } from "./startup";
import { interceptWindowClose } from "./windowClose";
import { installHistoryKeys } from "./keys";

export const DESK_COLORS = { dark: "#15181e", light: "#eef1f5" } as const;

/** The board shows for a real lesson while a tab is active, or when no tab is open at all. */
export function isBoardShown(docId: string | null, openTabCount: number, activeTabId: string | null): boolean {
  return docId !== null && docId !== PLACEHOLDER_ID && (activeTabId !== null || openTabCount === 0);
}

export function Shell() {
  const services = useServices();
  const docId = useBoardStore((s) => s.doc?.id ?? null);
  const openTabCount = useAppStore((s) => s.openTabs.length);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const presentingFlag = useAppStore((s) => s.presenting);
  const drawerOpen = useAppStore((s) => s.drawerOpen);
  const theme = useSettingsStore((s) => s.theme);
  const locale = useSettingsStore((s) => s.locale);
  const fontScale = useSettingsStore((s) => s.fontScale);

  const boardShown = isBoardShown(docId, openTabCount, activeTabId);
  const presenting = presentingFlag && boardShown;

  useEffect(() => {
    runStartup(services, { userAgent: navigator.userAgent, innerWidth: window.innerWidth });
  }, [services]);
  useEffect(() => captureScriptErrors(services), [services]);
  useEffect(
    () => interceptWindowClose(() => flushBeforeClose(services), { isDesktop: services.isDesktop }),
    [services],
  );
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", theme);
    services.engine.setDeskColor(theme === "dark" ? DESK_COLORS.dark : DESK_COLORS.light);
  }, [services, theme]);
  useEffect(() => {
    document.documentElement.lang = locale;
    services.engine.setLocale(locale);
  }, [services, locale]);
  useEffect(() => {
    document.documentElement.setAttribute("data-font-scale", fontScale);
  }, [fontScale]);
  useEffect(() => installHistoryKeys(services.engine), [services]);
  usePresentingFullScreen(presenting);
  // The command ring opens where a finger double-tapped; until it is in
  // place the last report is only marked on the board stack.
  const [doubleTap, setDoubleTap] = useState<DoubleTapReport | null>(null);
  const onDoubleTap = useCallback((report: DoubleTapReport) => setDoubleTap(report), []);

  return (
    <div className={presenting ? "app-shell presenting" : "app-shell"}>
      {!presenting && <TopBar />}
      <div className="workspace">
        {drawerOpen && !presenting && <LibraryDrawer />}
        <main className="board-area">
          <div
            className={boardShown ? "board-stack" : "board-stack hidden"}
            aria-hidden={boardShown ? undefined : true}
            data-double-tap={doubleTap ? `${doubleTap.x},${doubleTap.y},${doubleTap.size}` : undefined}
          >
            <BoardView onDoubleTap={onDoubleTap} />
          </div>
          {!boardShown && <HomeScreen />}
        </main>
      </div>
      <ModalRouter />
      <QuestionHost />
      <ToastHost />
    </div>
  );
}
