// Runs a command-search row: commands go to the dispatcher, the rest act on
// the engine, the stores and the services directly.
import type { ToolId } from "../board/tools";
import { runAsync } from "../stores/report";
import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import type { InsertItem, QuickCommand, UiAction, ViewAction } from "./catalogue";
import { addCalculator, addGraphFrame, withMode } from "./docOps";
import { applyImportResult, type Dispatch, type ImportPatch } from "./dispatcher";
import { newId } from "../document/ids";

export const INSERT_AT = { x: 120, y: 120 } as const;
export const CALCULATOR_AT = { x: 680, y: 120 } as const;

/** What the library side offers the command search; the home screen switch lives there. */
export interface QuickSeams {
  goHome(): void;
}

export interface QuickContext {
  services: Services;
  dispatch: Dispatch;
  seams: QuickSeams;
}

const makeId = (prefix: string) => newId(prefix);

type Importer = (lessonId: string, at: { x: number; y: number }) => Promise<ImportPatch | null>;

/** Pictures, files and slides are brought in by the io service; the result lands only in the asking lesson. */
export function runImport(services: Services, item: "pdf" | "presentation" | "image" | "video" | "model3d"): void {
  const io = services.io as unknown as Record<string, Importer>;
  const name = {
    pdf: "importPdf",
    presentation: "importPresentation",
    image: "importImage",
    video: "importVideo",
    model3d: "import3D",
  }[item];
  runAsync(() => applyImportResult(services.engine, (lessonId) => io[name](lessonId, INSERT_AT)));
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
      return engine.commit(addGraphFrame(engine.doc, INSERT_AT, makeId));
    case "calculator":
      return engine.commit(addCalculator(engine.doc, CALCULATOR_AT, makeId));
    default:
      return runImport(services, item);
  }
}

export function runView(ctx: QuickContext, action: ViewAction): void {
  const { engine } = ctx.services;
  const app = useAppStore.getState();
  const settings = useSettingsStore.getState();
  switch (action) {
    case "toggle-outline":
      return app.setOutlineOpen(!app.outlineOpen);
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
    const result = (await services.io.exportPagePng(services.engine.doc, [])) as {
      pageName: string;
      name: string;
    } | null;
    if (result) useAppStore.getState().toast("ok", `Đã xuất ảnh PNG (${result.pageName}) ra ${result.name}`);
  });
}

export function runUi(ctx: QuickContext, action: UiAction): void {
  const app = useAppStore.getState();
  switch (action) {
    case "new-lesson":
    case "settings":
    case "feedback":
      return app.openModal(action);
    case "home":
      return ctx.seams.goHome();
    case "assistant":
      return app.setAssistantOpen(!app.assistantOpen);
    case "save-history":
      return app.setSaveHistoryOpen(true);
    case "check-update":
      app.setUpdatePopoverOpen(true);
      app.setUpdateChecking(true);
      runAsync(async () => {
        try {
          useAppStore.getState().setUpdateInfo(await ctx.services.updater.check());
        } finally {
          useAppStore.getState().setUpdateChecking(false);
        }
      });
      return;
    case "export-png":
      return exportPagePng(ctx.services);
  }
}

export function runQuickCommand(ctx: QuickContext, entry: QuickCommand): void {
  const app = useAppStore.getState();
  app.setCommandSearchOpen(false);
  const { action } = entry;
  switch (action.type) {
    case "command":
      return ctx.dispatch(action.id);
    case "tool":
      return ctx.services.engine.setTool(action.id as ToolId);
    case "insert":
      return runInsert(ctx.services, action.id);
    case "view":
      return runView(ctx, action.id);
    case "ui":
      return runUi(ctx, action.id);
  }
}
