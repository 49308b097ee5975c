import { StrictMode } from "react";
import { collect_3d_snapshots } from "../base/snapshots3d";
import { createRoot } from "react-dom/client";
import { PDF_WORKER_URL } from "../pdf/worker";
import { createServices } from "./createServices";
import { runStartup } from "./startup";
import { ServicesContext } from "../services/ServicesContext";
import { applyTheme, Shell } from "./Shell";
import { useAppStore } from "../stores/app";
import { askConfirm, askText } from "../stores/askSlot";
import { useBoardStore } from "../stores/board";
import { usePlacingStore } from "../stores/placing";
import { useSettingsStore } from "../stores/settings";
import type { CorePorts } from "../ports/types";
import type { FirstAnswers } from "./firstRequests";

declare global {
  interface Window {
    __VELLORA_TEST_PROBE__?: boolean;
  }
}

/** What the entry script started before the app's module ran. */
export interface EarlyStart {
  ports: CorePorts;
  first: FirstAnswers;
}

/** Builds the services and draws the app into #root. */
export function mountApp(early: EarlyStart | null): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("Thiếu #root trong index.html");

  const services = createServices(early ? { ports: early.ports } : {});
  // The stored theme is known now; the page is dressed in it before anything is drawn.
  applyTheme(useSettingsStore.getState().theme, services.engine);
  // The start-up questions go to the core before the first render, which
  // they would otherwise wait for: the home screen fills as soon as both are
  // done.
  runStartup(services, { userAgent: navigator.userAgent, innerWidth: window.innerWidth }, early?.first);

  // The preview page is what browser tests drive; they reach the stores here.
  // Tests of the real core set the probe flag before the page loads; a script
  // that can set it already runs in the page, so it gains nothing new.
  if (!services.isDesktop || window.__VELLORA_TEST_PROBE__ === true) {
    Object.assign(window, {
      __VELLORA_PREVIEW__: {
        app: useAppStore,
        board: useBoardStore,
        settings: useSettingsStore,
        placing: usePlacingStore,
        askConfirm,
        askText,
        services,
        pdfWorkerUrl: PDF_WORKER_URL,
        collect3dSnapshots: collect_3d_snapshots,
      },
    });
  }

  createRoot(root).render(
    <StrictMode>
      <ServicesContext.Provider value={services}>
        <Shell />
      </ServicesContext.Provider>
    </StrictMode>,
  );
}
