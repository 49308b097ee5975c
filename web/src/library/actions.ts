// The one set of operations by which every screen opens, creates, switches,
// closes, moves, pins, trashes, restores and deletes notebooks. Each action
// (but refresh) runs through runAsync, so a failure is one error toast and the
// steps already done stay done.
import type { CameraView } from "../render/camera";
import { putArrivedPages } from "../document/laterPages";
import { PLACEHOLDER_ID, type LessonDocument } from "../document/types";
import { nextTask } from "../base/nextTask";
import { toAppError } from "../errors/appError";
import { reportError, runAsync } from "../stores/report";
import { COVERS } from "../paper/catalogue";
import type { Folder, LessonMeta } from "../ports/types";
import { restoreResultToast, type AccountService } from "../services/account";
import type { LessonService } from "../services/lessons";
import { refreshLibrary } from "./refresh";
import { useAppStore } from "../stores/app";
import { askConfirm, askText } from "../stores/askSlot";
import { useBoardStore } from "../stores/board";
import { demoById } from "./samples";

export const NEW_LESSON_TITLE = "Sổ mới";
export const UNTITLED_QUICK_TITLE = "Sổ chưa đặt tên";
// Said when the pages sent after a notebook's first ones never came: no save
// writes it without them, so the teacher must open it again.
export const PAGES_LOST = "Không tải được hết các trang của sổ nên sổ chưa được lưu. Hãy mở lại sổ.";
export const FALLBACK_COVER_ID = "cover_cobalt_classic";

/** What the actions need of the board engine. */
export interface LibraryEngine {
  readonly doc: LessonDocument;
  readonly camera: { view: CameraView };
  load(doc: LessonDocument): void;
  showPlaceholder(): void;
  takeArrivedPages(): void;
  zoomAt(factor: number, x: number, y: number): void;
  renderNow(): void;
}

export interface LibraryDeps {
  engine: LibraryEngine;
  lessons: LessonService;
  account: Pick<AccountService, "restoreBackup">;
}

export interface LibraryActions {
  refresh(): Promise<void>;
  openLesson(id: string): void;
  /** Opens a notebook as `openLesson` does; true once it is shown, false when it could not be (said in a toast). */
  reopenLesson(id: string): Promise<boolean>;
  switchTab(id: string | null): void;
  closeTab(id: string): void;
  restorePreviousRevision(id: string): void;
  restoreBackupPackage(): void;
  createLesson(title: string, paperId: string, coverId: string): void;
  createQuickFromTemplate(paperId: string, paperName: string): void;
  openDemo(id: string): void;
  newFolder(parent: Folder | null): void;
  renameFolder(folder: Folder): void;
  deleteFolder(folder: Folder): void;
  moveLesson(id: string, folderId: string | null): void;
  pin(lesson: LessonMeta): void;
  sendToTrash(id: string): void;
  restore(id: string): void;
  deleteForever(lesson: LessonMeta): void;
  reportError(error: unknown): void;
}

export function quickTitle(paperId: string, paperName: string): string {
  return paperId === "white" ? UNTITLED_QUICK_TITLE : `Sổ ${paperName}`;
}

export function createLibraryActions({ engine, lessons, account }: LibraryDeps): LibraryActions {
  const app = () => useAppStore.getState();
  const refresh = () => refreshLibrary({ lessons });
  const holdsLesson = () => engine.doc.id !== PLACEHOLDER_ID;

  // A lesson whose tab was just closed or trashed is not remembered again.
  const snapshotOpenTab = () => {
    if (!holdsLesson() || !app().openTabs.some((t) => t.id === engine.doc.id)) return;
    const v = engine.camera.view;
    app().saveTabSnapshot(engine.doc.id, { doc: engine.doc, zoom: v.zoom, panX: v.panX, panY: v.panY });
  };

  const showLesson = (doc: LessonDocument, notice: string | null, arriving?: Promise<void>) => {
    if (holdsLesson() && engine.doc.id !== doc.id) snapshotOpenTab();
    engine.load(doc);
    useBoardStore.getState().setDoc(doc);
    app().upsertTab(doc.id, doc.title);
    snapshotOpenTab();
    if (notice) app().toast("info", notice);
    // The pages shown as shells go back into the board, or into the tab's
    // snapshot if the teacher has left it; a save waits for them anyway.
    arriving?.then(
      () => {
        const snapshot = app().tabSnapshots[doc.id];
        if (snapshot) app().saveTabSnapshot(doc.id, { ...snapshot, doc: putArrivedPages(snapshot.doc) });
        if (engine.doc.id !== doc.id) return;
        engine.takeArrivedPages();
        useBoardStore.getState().setDoc(engine.doc);
      },
      () => app().toast("error", PAGES_LOST),
    );
  };

  const showPlaceholder = () => {
    engine.showPlaceholder();
    app().setSaveStatus({ kind: "idle" });
  };

  const openFromDisk = async (id: string) => {
    try {
      const { doc, notice, arriving } = await lessons.open(id);
      // The board takes the lesson in a task of its own: taking in a long
      // reply and drawing the board in one would hold the window for both.
      await nextTask();
      showLesson(doc, notice, arriving);
    } catch (error) {
      const failure = toAppError(error);
      if (failure.code !== "E_CORRUPT" || failure.detail.hasPrev !== true) throw failure;
      if (!(await askConfirm("Tệp sổ bị hỏng. Khôi phục bản lưu trước đó?"))) throw failure;
      const doc = await lessons.restorePrev(id);
      showLesson(doc, "Đã khôi phục bản lưu trước.");
      await refresh();
    }
  };

  const switchTo = async (id: string | null) => {
    await lessons.flushOrThrow();
    snapshotOpenTab();
    if (id === null) {
      app().setActiveTabId(null);
      return;
    }
    if (holdsLesson() && engine.doc.id === id) {
      app().setActiveTabId(id);
      return;
    }
    const snapshot = app().tabSnapshots[id];
    if (!snapshot) {
      try {
        await openFromDisk(id);
      } catch (error) {
        // A tab brought back after the view restarted, whose notebook has
        // since gone, has nothing left to show: it leaves the strip. Any
        // other failure keeps it, to be tried again.
        if (toAppError(error).code === "E_NOT_FOUND") app().removeTab(id);
        throw error;
      }
      return;
    }
    engine.load(snapshot.doc);
    const v = engine.camera.view;
    if (snapshot.zoom > 0 && v.width > 0) {
      engine.camera.view = { ...v, zoom: snapshot.zoom, panX: snapshot.panX, panY: snapshot.panY };
      // A zoom by one leaves the view as it is and has the board redrawn.
      engine.zoomAt(1, 0, 0);
      engine.renderNow();
    }
    useBoardStore.getState().setDoc(snapshot.doc);
    app().setActiveTabId(id);
    app().setSaveStatus({ kind: "idle" });
  };

  /** After the lesson in the engine lost its tab: show what took its place. */
  const afterEngineTabRemoved = async (next: string | null) => {
    if (next === null) showPlaceholder();
    else await switchTo(next);
  };

  const create = async (title: string, paperId: string, coverId: string) => {
    const doc = await lessons.create(title, paperId, app().currentFolder, coverId);
    showLesson(doc, null);
    return doc;
  };

  const open = async (id: string) => {
    if (app().openTabs.some((t) => t.id === id)) await switchTo(id);
    else await openFromDisk(id);
  };

  return {
    refresh,
    reportError,
    openLesson: (id) => runAsync(() => open(id)),
    reopenLesson: (id) =>
      open(id).then(
        () => true,
        (error: unknown) => {
          reportError(error);
          return false;
        },
      ),
    switchTab: (id) => runAsync(() => switchTo(id)),
    closeTab: (id) =>
      runAsync(async () => {
        const inEngine = holdsLesson() && engine.doc.id === id;
        if (inEngine) await lessons.flushOrThrow();
        const wasActive = app().activeTabId;
        const next = app().removeTab(id);
        if (next === null || wasActive === null) showPlaceholder();
        else if (inEngine) await switchTo(next);
      }),
    restorePreviousRevision: (id) =>
      runAsync(async () => {
        const question =
          "Khôi phục bản lưu trước đó của sổ này? Bản đang mở hiện tại sẽ được tráo sang bản dự phòng để có thể quay lại.";
        if (!(await askConfirm(question))) return;
        const doc = await lessons.restorePrev(id);
        engine.load(doc);
        useBoardStore.getState().setDoc(doc);
        app().upsertTab(doc.id, doc.title);
        snapshotOpenTab();
        app().setSaveStatus({ kind: "idle" });
        app().setSaveHistoryOpen(false);
        await refresh();
        app().toast("ok", "Đã khôi phục bản lưu trước đó.");
      }),
    restoreBackupPackage: () =>
      runAsync(async () => {
        await lessons.flushOrThrow();
        const summary = await account.restoreBackup();
        if (!summary) return;
        await refresh();
        const done = `Đã khôi phục ${summary.lessonsRestored} sổ (${summary.assetsRestored} tài nguyên).`;
        const { kind, text } = restoreResultToast(done, summary);
        app().toast(kind, text);
      }),
    createLesson: (title, paperId, coverId) =>
      runAsync(async () => {
        await create(title.trim() || NEW_LESSON_TITLE, paperId, coverId);
        app().openModal(null);
        await refresh();
      }),
    createQuickFromTemplate: (paperId, paperName) =>
      runAsync(async () => {
        await create(quickTitle(paperId, paperName), paperId, COVERS[0]?.id ?? FALLBACK_COVER_ID);
        await refresh();
      }),
    openDemo: (id) => {
      const demo = demoById(id);
      if (!demo) return;
      runAsync(async () => {
        const doc = await lessons.createFromDemo(demo, app().currentFolder);
        showLesson(doc, "Đã tạo bản sao từ sổ mẫu.");
        await refresh();
      });
    },
    newFolder: (parent) =>
      runAsync(async () => {
        const title = parent ? `Tên thư mục con trong "${parent.name}"` : "Tên thư mục mới";
        const name = await askText(title);
        if (name === null || name.trim() === "") return;
        await lessons.createFolder(parent?.id ?? null, name);
        await refresh();
      }),
    renameFolder: (folder) =>
      runAsync(async () => {
        const name = await askText("Tên mới của thư mục", folder.name);
        if (name === null || name.trim() === "") return;
        await lessons.renameFolder(folder.id, name);
        await refresh();
      }),
    deleteFolder: (folder) =>
      runAsync(async () => {
        if (!(await askConfirm(`Xoá thư mục "${folder.name}"? Sổ bên trong được giữ lại và chuyển ra ngoài.`))) return;
        await lessons.deleteFolder(folder.id);
        app().setCurrentFolder(null);
        await refresh();
      }),
    moveLesson: (id, folderId) =>
      runAsync(async () => {
        await lessons.move(id, folderId);
        await refresh();
      }),
    pin: (lesson) =>
      runAsync(async () => {
        await lessons.pin(lesson.id, !lesson.isPinned);
        await refresh();
      }),
    sendToTrash: (id) =>
      runAsync(async () => {
        await lessons.moveToTrash(id);
        const inEngine = holdsLesson() && engine.doc.id === id;
        const next = app().removeTab(id);
        if (inEngine) await afterEngineTabRemoved(next);
        await refresh();
        app().toast("info", "Đã chuyển vào thùng rác (giữ 30 ngày).");
      }),
    restore: (id) =>
      runAsync(async () => {
        await lessons.restoreFromTrash(id);
        await refresh();
      }),
    deleteForever: (lesson) =>
      runAsync(async () => {
        if (!(await askConfirm(`Xoá vĩnh viễn "${lesson.title}"? Không thể hoàn tác.`))) return;
        await lessons.deleteForever(lesson.id);
        await refresh();
      }),
  };
}
