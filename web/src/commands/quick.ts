// What the catalogue's insert, view and ui rows do. The dispatcher runs them,
// whether a search row, a ribbon button or a bar button asked.
import { collect_3d_snapshots_in_turns } from "../base/snapshots3d";
import { commitInsert } from "../board/landing";
import { runAsync } from "../stores/report";
import type { Services } from "../services/types";
import { checkAndKeep } from "../services/updater";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import type { InsertItem, QuickCommand, UiAction, ViewAction } from "./catalogue";
import { addCalculator, addGraphFrame, withMode } from "./docOps";
import { applyImportResult, type ImportPatch } from "./imports";
import { newId } from "../document/ids";

export const INSERT_AT = { x: 120, y: 120 } as const;
export const CALCULATOR_AT = { x: 680, y: 120 } as const;

/** What the library side offers the command search; the home screen switch lives there. */
export interface QuickSeams {
  goHome(): void;
}

export interface QuickContext {
  dispatch(command: string): void;
  seams: QuickSeams;
}

const makeId = (prefix: string) => newId(prefix);

type Importer = (lessonId: string, at: { x: number; y: number }) => Promise<ImportPatch | null>;
type ImportItem = "pdf" | "presentation" | "image" | "video" | "model3d";

/** Each import row's operation of the io service, named so a renamed operation fails the type check. */
function importerOf(io: Services["io"], item: ImportItem): Importer {
  switch (item) {
    case "pdf":
      return (lessonId) => io.importPdf(lessonId);
    case "presentation":
      return (lessonId) => io.importPresentation(lessonId);
    case "image":
      return (lessonId, at) => io.importImage(lessonId, at);
    case "video":
      return (lessonId, at) => io.importVideo(lessonId, at);
    case "model3d":
      return (lessonId, at) => io.import3D(lessonId, at);
  }
}

/** Pictures, files and slides are brought in by the io service; the result lands only in the asking lesson. */
export function runImport(services: Services, item: ImportItem): void {
  const importer = importerOf(services.io, item);
  runAsync(() => applyImportResult(services.engine, (lessonId) => importer(lessonId, INSERT_AT)));
}

export function runInsert(services: Services, item: InsertItem): void {
  const { engine } = services;
  const app = useAppStore.getState();
  switch (item) {
    case "web":
    case "nvidia":
    case "formula":
      return app.openModal(item);
    case "graph":
      return commitInsert(engine, addGraphFrame(engine.doc, INSERT_AT, makeId));
    case "calculator":
      return commitInsert(engine, addCalculator(engine.doc, CALCULATOR_AT, makeId));
    default:
      return runImport(services, item);
  }
}

export function runView(services: Services, action: ViewAction): void {
  const { engine } = services;
  const app = useAppStore.getState();
  const settings = useSettingsStore.getState();
  switch (action) {
    case "toggle-outline":
      return app.setOutlineOpen(!app.outlineOpen);
    case "toggle-library":
      return app.setDrawerOpen(!app.drawerOpen);
    case "toggle-ruler":
      return app.setShowRuler(!app.showRuler);
    case "toggle-detach-draw":
      return app.setDrawDetached(!app.drawDetached);
    case "fit-page":
      return engine.fitPage();
    case "zoom-100":
      return engine.setZoom(1);
    case "present":
      return app.setPresenting(true);
    case "toggle-theme":
      return settings.update({ theme: settings.theme === "dark" ? "light" : "dark" });
    case "toggle-locale":
      return settings.update({ locale: settings.locale === "vi" ? "en" : "vi" });
    case "mode-paged":
    case "mode-infinite":
      return engine.replace(withMode(engine.doc, action === "mode-paged" ? "paged" : "infinite"));
  }
}

/** Writes pending saves, then exports the shown page as a picture. */
export function exportPagePng(services: Services): void {
  runAsync(async () => {
    await services.lessons.flush().catch(() => undefined);
    const result = await services.io.exportPagePng(services.engine.doc, await collect_3d_snapshots_in_turns());
    if (result) useAppStore.getState().toast("ok", `Đã xuất ảnh PNG (${result.pageName}) ra ${result.name}`);
  });
}

/** Going home switches the library's tab, which only the caller holds; see runQuickCommand. */
export function runUi(services: Services, action: UiAction): void {
  const app = useAppStore.getState();
  switch (action) {
    case "new-lesson":
    case "settings":
    case "feedback":
      return app.openModal(action);
    case "home":
      return;
    case "assistant":
      return app.setAssistantOpen(!app.assistantOpen);
    case "save-history":
      return app.setSaveHistoryOpen(true);
    case "check-update":
      app.setUpdatePopoverOpen(true);
      app.setUpdateChecking(true);
      runAsync(async () => {
        try {
          await checkAndKeep(services.updater);
        } finally {
          useAppStore.getState().setUpdateChecking(false);
        }
      });
      return;
    case "export-png":
      return exportPagePng(services);
  }
}

export function runQuickCommand(ctx: QuickContext, entry: QuickCommand): void {
  useAppStore.getState().setCommandSearchOpen(false);
  const { action } = entry;
  if (action.type === "ui" && action.id === "home") return ctx.seams.goHome();
  ctx.dispatch(entry.id);
}
