// Every button, key, ring wedge and search row ends here as a command id.
// Commands change the open lesson only through the engine, one commit each,
// so each is one undo step and one autosave.
import type { BoardEngine } from "../board/engine";
import type { ToolId } from "../board/tools";
import { activePage, goToPage, removeElements, updateActivePage } from "../document/edit";
import { newId } from "../document/ids";
import { PLACEHOLDER_ID, type BeautifiedItem, type LessonDocument, type Stroke } from "../document/types";
import { runAsync } from "../stores/report";
import type { BackupExportSummary } from "../ports/types";
import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import {
  addMarginNote,
  addPageAfterShown,
  addPyramid,
  changeThreeDFrames,
  insertionPoint,
  restoreNewestInk,
  toggleStemTool,
  togglePicker,
  toggleTimer,
} from "./docOps";

export const COLOR_COMMANDS: Readonly<Record<string, string>> = {
  "color-black": "#0f172a",
  "color-blue": "#1d4ed8",
  "color-red": "#dc2626",
  "color-yellow": "#facc15",
};

const TOOL_COMMANDS = new Set(["pen", "highlighter", "eraser", "lasso", "select"]);
const INK_TOOLS = new Set(["pen", "smart-pen", "highlighter"]);
const BEAUTIFY_FALLBACK_STROKES = 6;

export const NO_LESSON_TEXT = "Hãy mở hoặc tạo một sổ trước.";
export const NO_BLOCK_TEXT = "Trang này chưa có khối chữ đẹp để khôi phục.";
export const NO_3D_TEXT = 'Trang này chưa có khung 3D. Chọn "Mở hình 3D" trước.';
export const NO_SNAPSHOT_TEXT = "Chưa có khung 3D đang hiển thị để chụp.";
export const SWITCHED_LESSON_TEXT = "Đã đổi sang sổ khác nên kết quả nhập không được chèn.";

/** What an importer hands back: a change to the lesson and, at times, a word for the teacher. */
export interface ImportPatch {
  apply(doc: LessonDocument): LessonDocument;
  notice?: string;
}

export type Dispatch = (command: string) => void;

export function pageBucket(pages: number): "1-5" | "6-20" | "21+" {
  if (pages <= 5) return "1-5";
  if (pages <= 20) return "6-20";
  return "21+";
}

/** Today's UTC date as YYYY-MM-DD. */
export function utcDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

const info = (text: string) => useAppStore.getState().toast("info", text);

/**
 * Runs an import and applies its result only to the lesson that asked for it;
 * a result that arrives after the teacher switched lessons is dropped.
 */
export async function applyImportResult(
  engine: BoardEngine,
  producer: (lessonId: string) => Promise<ImportPatch | null | undefined>,
): Promise<boolean> {
  const lessonId = engine.doc.id;
  const result = await producer(lessonId);
  if (!result) return false;
  if (engine.doc.id !== lessonId) {
    info(SWITCHED_LESSON_TEXT);
    return false;
  }
  engine.commit(result.apply(engine.doc));
  if (result.notice) info(result.notice);
  return true;
}

interface BeautifyResult {
  block: BeautifiedItem;
}

export function createDispatcher(services: Services, now: () => number = Date.now): Dispatch {
  const { engine } = services;
  const makeId = (prefix: string) => newId(prefix);
  const commit = (doc: LessonDocument | null, otherwise?: string) => {
    if (doc) engine.commit(doc);
    else if (otherwise) info(otherwise);
  };

  const beautify = (forceFormula: boolean) => {
    const page = activePage(engine.doc);
    const selected = engine.selectedStrokes();
    const strokes: Stroke[] = selected.length > 0 ? selected : page.strokes.slice(-BEAUTIFY_FALLBACK_STROKES);
    const lessonId = engine.doc.id;
    runAsync(async () => {
      const stillExists = (ids: string[]) => {
        const live = new Set(activePage(engine.doc).strokes.map((s) => s.id));
        return ids.every((id) => live.has(id));
      };
      const result = (await services.handwriting.beautify({
        strokes,
        forceFormula,
        color: strokes[0]?.color ?? "#0f172a",
        stillExists,
      })) as BeautifyResult | null;
      if (!result || engine.doc.id !== lessonId) return;
      engine.clearSelection();
      const ids = new Set(strokes.map((s) => s.id));
      const without = removeElements(engine.doc, "strokes", ids);
      engine.commit(updateActivePage(without, (p) => ({ ...p, beautifiedItems: [...p.beautifiedItems, result.block] })));
      void services.telemetry.track("first_stroke_aha", { used_pencil: false, used_beautify: true, elapsed_sec: 0 });
    });
  };

  const exportPdf = (studySheet: boolean) =>
    runAsync(async () => {
      await services.lessons.flush().catch(() => undefined);
      const result = (await services.io.exportPdf(engine.doc, [], studySheet)) as {
        pages: number;
        name: string;
        studySheet: boolean;
      } | null;
      if (!result) return;
      const sheet = result.studySheet ? " kèm phiếu ôn tập" : "";
      useAppStore.getState().toast("ok", `Đã xuất ${result.pages} trang${sheet} ra ${result.name}`);
      void services.telemetry.track("pdf_export_done", {
        page_bucket: pageBucket(result.pages),
        with_ai_sheet: result.studySheet,
      });
      if (useSettingsStore.getState().recordPdfExportAndShouldPrompt() && useAppStore.getState().modal === null) {
        useAppStore.getState().openModal("review");
      }
    });

  const backup = () =>
    runAsync(async () => {
      await services.lessons.flush().catch(() => undefined);
      const name = `Vellora-${utcDate(now())}.vellorabackup`;
      const summary = (await services.account.exportBackup(name)) as BackupExportSummary | null;
      if (!summary) return;
      const skipped = summary.skipped.length;
      const tail = skipped > 0 ? `, bỏ qua ${skipped} sổ hỏng` : "";
      useAppStore.getState().toast("ok", `Đã sao lưu ${summary.lessons} sổ${tail}.`);
    });

  return (command) => {
    useBoardStore.getState().setLastCommand(command);
    if (engine.doc.id === PLACEHOLDER_ID && command !== "backup-pack") {
      useAppStore.getState().setDrawerOpen(true);
      info(NO_LESSON_TEXT);
      return;
    }
    const doc = engine.doc;
    const color = COLOR_COMMANDS[command];
    if (color) {
      engine.setStyle({ color });
      if (!INK_TOOLS.has(engine.snapshot().tool)) engine.setTool("pen");
      return;
    }
    if (TOOL_COMMANDS.has(command)) {
      engine.setTool(command as ToolId);
      return;
    }
    switch (command) {
      case "undo":
        return engine.undo();
      case "beautify":
      case "latex":
        return beautify(command === "latex");
      case "restore-ink":
        return commit(restoreNewestInk(doc), NO_BLOCK_TEXT);
      case "ask-ai":
      case "pin-ai":
      case "summary-card":
        return useAppStore.getState().openModal("ai");
      case "delete-sel":
        return engine.deleteSelection();
      case "add-page":
        return commit(addPageAfterShown(doc, makeId));
      case "next-page":
        return engine.replace(goToPage(doc, doc.activePageIndex + 1));
      case "first-page":
        return engine.replace(goToPage(doc, 0));
      case "open-3d":
        return commit(addPyramid(doc, insertionPoint(activePage(doc)), makeId));
      case "draw-over-3d":
      case "toggle-grid-3d":
      case "reset-3d":
        return commit(changeThreeDFrames(doc, command), NO_3D_TEXT);
      case "snap-3d":
        // No 3-D frame draws a picture yet, so there is never one to capture.
        return info(NO_SNAPSHOT_TEXT);
      case "ruler":
      case "protractor":
        return commit({ ...doc, stemTools: toggleStemTool(doc.stemTools, command) });
      case "random-name":
        return commit(togglePicker(doc));
      case "timer":
        return commit(toggleTimer(doc));
      case "margin-note":
        return commit(addMarginNote(doc, makeId));
      case "export-pdf":
      case "export-study":
        return exportPdf(command === "export-study");
      case "backup-pack":
        return backup();
      default:
        return;
    }
  };
}
