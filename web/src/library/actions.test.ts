import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CameraView } from "../render/camera";
import { buildPlaceholderLesson } from "../document/build";
import { putArrivedPages } from "../document/laterPages";
import { PLACEHOLDER_ID, type LessonDocument } from "../document/types";
import { makeAppError } from "../errors/appError";
import type { StoragePort } from "../ports/types";
import { previewBackend } from "../preview/backend";
import { createPreviewState } from "../preview/state";
import { windowClock } from "../base/clock";
import { createLessonService } from "../services/lessons";
import { initialAppState, useAppStore } from "../stores/app";
import { answer, useAskSlot } from "../stores/askSlot";
import { useBoardStore } from "../stores/board";
import { createLibraryActions, type LibraryEngine } from "./actions";
import { DEMO_LESSONS } from "./samples";

class FakeEngine implements LibraryEngine {
  doc: LessonDocument = buildPlaceholderLesson();
  camera: { view: CameraView } = { view: { zoom: 1, panX: 0, panY: 0, width: 800, height: 600, dpr: 1 } };
  loads: string[] = [];
  load(doc: LessonDocument) {
    this.doc = doc;
    this.loads.push(doc.id);
    this.camera.view = { ...this.camera.view, zoom: 1, panX: 0, panY: 0 };
  }
  showPlaceholder() {
    this.doc = buildPlaceholderLesson();
  }
  takeArrivedPages() {
    this.doc = putArrivedPages(this.doc);
  }
  zoomAt() {}
  renderNow() {}
}

function setup() {
  const ports = previewBackend(createPreviewState(), windowClock);
  const storage: StoragePort = { ...ports.storage };
  const opened: string[] = [];
  const open = storage.open;
  storage.open = (id) => {
    opened.push(id);
    return open(id);
  };
  const lessons = createLessonService(storage, windowClock, (s) => useAppStore.getState().setSaveStatus(s));
  const engine = new FakeEngine();
  const actions = createLibraryActions({ engine, lessons, account: { restoreBackup: async () => null } });
  return { actions, engine, lessons, storage, opened };
}

const app = () => useAppStore.getState();
const tabIds = () => app().openTabs.map((t) => t.id);
const lessonCount = () => app().lessons.length;

/** Answers the question in the slot once it appears. */
async function reply(value: string | null): Promise<string> {
  await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
  const request = useAskSlot.getState().request!;
  answer(request, value);
  return request.title;
}

/** Creates notebooks one after another; each opens in its own tab. */
async function createThree(actions: ReturnType<typeof setup>["actions"]) {
  for (const title of ["A", "B", "C"]) {
    const before = app().openTabs.length;
    actions.createLesson(title, "white", "cover_x");
    await vi.waitFor(() => expect(app().openTabs.length).toBe(before + 1));
  }
  await vi.waitFor(() => expect(lessonCount()).toBe(3));
  return tabIds();
}

describe("library actions", () => {
  beforeEach(() => {
    useAppStore.setState(initialAppState());
    useBoardStore.setState({ doc: null });
    useAskSlot.setState({ request: null });
  });

  it("creates titled notebooks: blank names become the default, quick white paper is untitled", async () => {
    const { actions } = setup();
    app().openModal("new-lesson");
    actions.createLesson("   ", "grid_5mm", "cover_x");
    await vi.waitFor(() => expect(lessonCount()).toBe(1));
    expect(app().lessons[0].title).toBe("Sổ mới");
    expect(app().modal).toBeNull();
    actions.createQuickFromTemplate("white", "Giấy trắng trơn");
    actions.createQuickFromTemplate("grid_5mm", "Ô ly 5 mm");
    await vi.waitFor(() => expect(lessonCount()).toBe(3));
    expect(app().lessons.map((l) => l.title).sort()).toEqual(["Sổ chưa đặt tên", "Sổ mới", "Sổ Ô ly 5 mm"]);
  });

  it.each([
    ["E_NOT_FOUND", ["kept"]],
    // The notebook is still there, damaged, newer, busy or out of reach for now: its tab stays, to be tried again.
    ["E_IO", ["gone", "kept"]],
    ["E_CORRUPT", ["gone", "kept"]],
    ["E_VERSION", ["gone", "kept"]],
    ["E_BUSY", ["gone", "kept"]],
    ["E_FULL", ["gone", "kept"]],
    ["E_TIMEOUT", ["gone", "kept"]],
  ] as const)("a tab brought back after a view restart whose notebook fails to open with %s leaves the strip only when the notebook is gone", async (code, left) => {
    const { actions, storage } = setup();
    app().upsertTab("gone", "Bài đã xoá", false);
    app().upsertTab("kept", "Bài còn", false);
    storage.open = () => Promise.reject(makeAppError(code));
    actions.switchTab("gone");
    await vi.waitFor(() => expect(app().toasts.map((t) => t.kind)).toEqual(["error"]));
    expect(tabIds()).toEqual(left);
    expect(app().activeTabId).toBeNull();
  });

  it("switches to an open tab without reading the disk, and restores its document from the snapshot", async () => {
    const { actions, engine, opened } = setup();
    const [a, , c] = await createThree(actions);
    expect(engine.doc.id).toBe(c);
    actions.openLesson(a);
    await vi.waitFor(() => expect(app().activeTabId).toBe(a));
    expect(engine.doc.id).toBe(a);
    expect(opened).toEqual([]);
    expect(app().saveStatus.kind).toBe("idle");
    expect(useBoardStore.getState().doc?.id).toBe(a);
  });

  it.each([
    ["the only tab", 1],
    ["a tab from the home screen", 3],
  ])("closing %s puts the stand-by document in the engine", async (_label, count) => {
    const { actions, engine } = setup();
    const ids = count === 1 ? await createOne(actions) : await createThree(actions);
    if (count > 1) {
      actions.switchTab(null);
      await vi.waitFor(() => expect(app().activeTabId).toBeNull());
    }
    actions.closeTab(ids[0]);
    await vi.waitFor(() => expect(engine.doc.id).toBe(PLACEHOLDER_ID));
    expect(app().saveStatus.kind).toBe("idle");
    expect(tabIds()).toEqual(ids.slice(1));
  });

  it("closing a background tab leaves the shown lesson alone", async () => {
    const { actions, engine } = setup();
    const [a, b, c] = await createThree(actions);
    const loads = engine.loads.length;
    actions.closeTab(a);
    await vi.waitFor(() => expect(tabIds()).toEqual([b, c]));
    expect(engine.doc.id).toBe(c);
    expect(engine.loads.length).toBe(loads);
    expect(app().activeTabId).toBe(c);
  });

  it("trashing the shown notebook shows the tab that took its place", async () => {
    const { actions, engine } = setup();
    const [a, b] = await createThree(actions);
    actions.switchTab(b);
    await vi.waitFor(() => expect(engine.doc.id).toBe(b));
    actions.sendToTrash(b);
    await vi.waitFor(() => expect(app().trash.map((l) => l.id)).toEqual([b]));
    expect(engine.doc.id).not.toBe(b);
    expect(app().activeTabId).toBe(engine.doc.id);
    expect(tabIds()).not.toContain(b);
    expect(app().tabSnapshots[b]).toBeUndefined();
    expect(app().toasts.at(-1)?.text).toBe("Đã chuyển vào thùng rác (giữ 30 ngày).");
    actions.restore(b);
    await vi.waitFor(() => expect(app().trash).toEqual([]));
    expect(app().lessons.map((l) => l.id)).toContain(b);
    expect(a).toBeTruthy();
  });

  it("a failing save keeps the teacher on the notebook when switching", async () => {
    const { actions, engine, lessons, storage } = setup();
    const [a, , c] = await createThree(actions);
    storage.save = () => Promise.reject(makeAppError("E_FULL", "Ổ đĩa đã đầy"));
    lessons.schedule({ ...engine.doc, title: "changed" });
    actions.switchTab(a);
    await vi.waitFor(() => expect(app().toasts.at(-1)?.text).toBe("Ổ đĩa đã đầy"));
    expect(engine.doc.id).toBe(c);
    expect(app().activeTabId).toBe(c);
    expect(lessons.hasPending()).toBe(true);
  });

  it("manages folders: blank names create nothing, deleting the chosen folder shows all notebooks", async () => {
    const { actions } = setup();
    actions.newFolder(null);
    expect(await reply("   ")).toBe("Tên thư mục mới");
    actions.newFolder(null);
    await reply(" Toán 10 ");
    await vi.waitFor(() => expect(app().folders.map((f) => f.name)).toEqual(["Toán 10"]));
    const folder = app().folders[0];
    actions.newFolder(folder);
    expect(await reply(null)).toBe('Tên thư mục con trong "Toán 10"');
    app().setCurrentFolder(folder.id);
    actions.createLesson("Trong thư mục", "white", "cover_x");
    await vi.waitFor(() => expect(app().lessons[0]?.folderId).toBe(folder.id));
    actions.deleteFolder(folder);
    expect(await reply("")).toBe('Xoá thư mục "Toán 10"? Sổ bên trong được giữ lại và chuyển ra ngoài.');
    await vi.waitFor(() => expect(app().folders).toEqual([]));
    expect(app().currentFolder).toBeNull();
    expect(app().lessons[0].folderId).toBeNull();
  });

  it("opens a sample as a fresh copy in the current folder with a notice", async () => {
    const { actions, engine } = setup();
    const demo = DEMO_LESSONS[0];
    actions.openDemo(demo.id);
    actions.openDemo("les_not_a_sample");
    await vi.waitFor(() => expect(lessonCount()).toBe(1));
    expect(engine.doc.title).toBe(demo.title);
    expect(engine.doc.id).not.toBe(demo.id);
    expect(engine.doc.pages[0].calculators).toEqual([]);
    expect(app().toasts.at(-1)).toMatchObject({ kind: "info", text: "Đã tạo bản sao từ sổ mẫu." });
    expect(demo.doc.id).toBe(demo.id);
  });

  it("offers the previous save when a notebook is damaged", async () => {
    const { actions, engine, storage } = setup();
    const [a] = await createOne(actions);
    actions.closeTab(a);
    await vi.waitFor(() => expect(tabIds()).toEqual([]));
    storage.open = () => Promise.reject(makeAppError("E_CORRUPT", "Tệp sổ bị hỏng", { hasPrev: true }));
    storage.restorePrev = async (id) => JSON.stringify({ ...engine.doc, ...(await fakeStored(id)) });
    actions.openLesson(a);
    expect(await reply("")).toBe("Tệp sổ bị hỏng. Khôi phục bản lưu trước đó?");
    await vi.waitFor(() => expect(engine.doc.id).toBe(a));
    expect(app().toasts.at(-1)?.text).toBe("Đã khôi phục bản lưu trước.");
  });
});

async function createOne(actions: ReturnType<typeof setup>["actions"]) {
  actions.createLesson("Một", "white", "cover_x");
  await vi.waitFor(() => expect(app().openTabs.length).toBe(1));
  return tabIds();
}

async function fakeStored(id: string) {
  const doc = buildPlaceholderLesson();
  return { ...doc, id, title: "Bản trước" };
}
