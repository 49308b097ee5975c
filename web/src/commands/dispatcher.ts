// Every button, key, ring wedge and search row ends here as a command id.
// Commands change the open lesson only through the engine, one commit each,
// so each is one undo step and one autosave.
import { blockSheet, drawnBlockBox } from "../board/blockSize";
import { commitInsert } from "../board/landing";
import { TOOL_IDS, type ToolId } from "../board/tools";
import { afterFrame } from "../base/nextTask";
import { collect_3d_snapshots_in_turns, snapshot_3d } from "../base/snapshots3d";
import { activePage, addElement, deletePage, goToPage, removeElements, updateActivePage } from "../document/edit";
import { newId } from "../document/ids";
import { pickerCardHeight } from "../document/placement";
import { toggle_stem_tool } from "../document/stemTools";
import { PLACEHOLDER_ID, type LessonDocument, type Stroke } from "../document/types";
import { runAsync } from "../stores/report";
import { backupToast, PICKER_CLASS_LABEL } from "../services/account";
import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { jobRunning, startJob } from "../stores/jobs";
import { useSettingsStore } from "../stores/settings";
import { QUICK_COMMANDS, type QuickCommand } from "./catalogue";
import {
  addMarginNote,
  addPageAfterShown,
  addPyramid,
  changeThreeDFrames,
  frameSnapshotImage,
  insertionPoint,
  restoreNewestInk,
  setShownPaper,
  togglePicker,
  toggleTimer,
} from "./docOps";
import { applyImportResult } from "./imports";
import { runInsert, runUi, runView } from "./quick";

export const COLOR_COMMANDS: Readonly<Record<string, string>> = {
  "color-black": "#0f172a",
  "color-blue": "#1d4ed8",
  "color-red": "#dc2626",
  "color-yellow": "#facc15",
};

const TOOL_COMMANDS: ReadonlySet<string> = new Set(TOOL_IDS);
const INK_TOOLS = new Set(["pen", "smart-pen", "highlighter"]);
const BEAUTIFY_FALLBACK_STROKES = 6;

export const NO_LESSON_TEXT = "Hãy mở hoặc tạo một sổ trước.";
export const NO_BLOCK_TEXT = "Trang này chưa có khối chữ đẹp để khôi phục.";
export const NO_3D_TEXT = 'Trang này chưa có khung 3D. Chọn "Mở hình 3D" trước.';
export const NO_SNAPSHOT_TEXT = "Chưa có khung 3D đang hiển thị để chụp.";
export const EXPORT_JOB_LABEL = "Đang xuất PDF";
export const EXPORT_BUSY_TEXT = "Đang xuất PDF, hãy chờ xong hoặc huỷ trước khi xuất lần nữa.";
export const EXPORT_CANCELLED_TEXT = "Đã huỷ xuất PDF, không ghi tệp nào.";

/** A command id, with the value a few commands need ("set-paper" a paper id, "go-page" a page index). */
export type Dispatch = (command: string, arg?: string) => void;

const ROWS = new Map(QUICK_COMMANDS.map((c) => [c.id, c]));
/** Board commands that run without an open lesson, as their catalogue rows say. */
const LESSONLESS = new Set(QUICK_COMMANDS.filter((c) => !c.requiresOpenDoc && c.action.type === "command").map((c) => c.action.id));

/** A search row that names a board command or a tool is that command, so the ring's journey sees one id whichever road it came by. */
function resolve(command: string): { id: string; row: QuickCommand | undefined } {
  const row = ROWS.get(command);
  if (row && (row.action.type === "command" || row.action.type === "tool")) return { id: row.action.id, row: undefined };
  return { id: command, row };
}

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
      const block = await services.handwriting.beautify(strokes, {
        forceFormula,
        color: strokes[0]?.color ?? "#0f172a",
        stillExists,
      });
      if (!block || engine.doc.id !== lessonId) return;
      engine.clearSelection();
      const ids = new Set(strokes.map((s) => s.id));
      const without = removeElements(engine.doc, "strokes", ids);
      const drawn = { ...block, ...drawnBlockBox(block, blockSheet(without)) };
      engine.commit(updateActivePage(without, (p) => ({ ...p, beautifiedItems: [...p.beautifiedItems, drawn] })));
      void services.telemetry.track("first_stroke_aha", { used_pencil: false, used_beautify: true, elapsed_sec: 0 });
    });
  };

  // One export at a time: a second press while pages are drawn is refused, not queued.
  const exportPdf = (studySheet: boolean) => {
    if (jobRunning(EXPORT_JOB_LABEL)) return info(EXPORT_BUSY_TEXT);
    const job = startJob(EXPORT_JOB_LABEL, true, "Tệp PDF vẫn đang được xuất");
    runAsync(async () => {
      let result;
      try {
        await services.lessons.flush().catch(() => undefined);
        // A notebook just opened may still have pages on their way: they are waited for.
        const doc = await services.lessons.whole(engine.doc);
        result = await services.io.exportPdf(doc, await collect_3d_snapshots_in_turns(), studySheet, job);
      } finally {
        job.finish();
      }
      if (!result) {
        // A cancelled save dialog ends silently; a cancelled export says so.
        if (job.cancelled) info(EXPORT_CANCELLED_TEXT);
        return;
      }
      const sheet = result.studySheet ? " kèm phiếu ôn tập" : "";
      useAppStore.getState().toast("ok", `Đã xuất ${result.pages} trang${sheet} ra ${result.name}`);
      void services.telemetry.track("pdf_export_done", {
        page_bucket: pageBucket(result.pages),
        with_ai_sheet: result.studySheet,
      });
      if (!useSettingsStore.getState().recordPdfExportAndShouldPrompt()) return;
      // The rating dialog's backdrop repaints the whole window: it comes a
      // frame after the toast rather than holding the window with it.
      await afterFrame();
      if (useAppStore.getState().modal === null) useAppStore.getState().openModal("review");
    });
  };

  // The picture of the page's first 3-D frame becomes a picture of the lesson beside it.
  const snapshot3d = () => {
    const frame = activePage(engine.doc).threeDItems[0];
    const png = frame ? snapshot_3d(frame.id) : undefined;
    if (!frame || !png) return info(NO_SNAPSHOT_TEXT);
    runAsync(() =>
      applyImportResult(engine, async (lessonId) => {
        const asset = await services.io.putAsset(lessonId, png, "png");
        return { apply: (doc) => addElement(doc, "images", frameSnapshotImage(frame, asset, makeId("im"))) };
      }),
    );
  };

  // The picker's list is of the names kept on this machine, not in the
  // lesson: they are counted first, so that the card lands where it fits as
  // it will be drawn, list and all. A roster that cannot be read gives the
  // card the room of a full list.
  const showPicker = () =>
    runAsync(async () => {
      const lessonId = engine.doc.id;
      const names = await services.account.rosterList(PICKER_CLASS_LABEL).then(
        (list) => list.length,
        () => null,
      );
      if (engine.doc.id !== lessonId || engine.doc.classroomPicker?.visible) return;
      engine.drawnHeights.set("classroomPicker", pickerCardHeight(names));
      commitInsert(engine, togglePicker(engine.doc));
    });

  const backup = () =>
    runAsync(async () => {
      await services.lessons.flush().catch(() => undefined);
      const name = `Vellora-${utcDate(now())}.vellorabackup`;
      const summary = await services.account.exportBackup(name);
      if (!summary) return;
      // The same outcome as from the settings screen: a partial backup is no success.
      const { lessons, trash, toast } = useAppStore.getState();
      const { kind, text } = backupToast(summary, [...lessons, ...trash], true);
      toast(kind, text);
    });

  return (asked, arg) => {
    const { id: command, row } = resolve(asked);
    useBoardStore.getState().setLastCommand(command);
    const needsLesson = row ? row.requiresOpenDoc : !LESSONLESS.has(command);
    if (engine.doc.id === PLACEHOLDER_ID && needsLesson) {
      useAppStore.getState().setDrawerOpen(true);
      info(NO_LESSON_TEXT);
      return;
    }
    if (row?.action.type === "insert") return runInsert(services, row.action.id);
    if (row?.action.type === "view") return runView(services, row.action.id);
    if (row?.action.type === "ui") return runUi(services, row.action.id);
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
      case "delete-page":
        return commit(deletePage(doc, doc.activePageIndex));
      case "set-paper":
        return arg === undefined ? undefined : commit(setShownPaper(doc, arg));
      case "next-page":
        return engine.replace(goToPage(doc, doc.activePageIndex + 1));
      case "first-page":
        return engine.replace(goToPage(doc, 0));
      case "go-page":
        // Showing the page it is on already fits it again, as the thumbnails always did.
        if (arg === undefined) return;
        engine.replace(goToPage(doc, Number(arg)));
        return engine.fitPage();
      case "open-3d":
        return commitInsert(engine, addPyramid(doc, insertionPoint(activePage(doc)), makeId));
      case "draw-over-3d":
      case "toggle-grid-3d":
      case "reset-3d":
        return commit(changeThreeDFrames(doc, command), NO_3D_TEXT);
      case "snap-3d":
        return snapshot3d();
      case "ruler":
      case "protractor":
        return commit({ ...doc, stemTools: toggle_stem_tool(doc.stemTools, command) });
      case "random-name":
        return doc.classroomPicker?.visible ? commitInsert(engine, togglePicker(doc)) : showPicker();
      case "timer":
        return commitInsert(engine, toggleTimer(doc));
      case "margin-note":
        return commitInsert(engine, addMarginNote(doc, makeId));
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
