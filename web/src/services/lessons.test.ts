import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildLesson, buildPlaceholderLesson } from "../document/build";
import type { LessonDocument } from "../document/types";
import { makeAppError } from "../errors/appError";
import type { LessonSaveResult, StoragePort } from "../ports/types";
import type { SaveStatus } from "../stores/app";
import { windowClock } from "../base/clock";
import type { TextPieces } from "../base/textPieces";
import { AUTOSAVE_DELAY_MS, createLessonService, openNotice } from "./lessons";

interface SaveCall {
  id: string;
  doc: LessonDocument;
  folderId: string | null;
  resolve(result?: Partial<LessonSaveResult>): void;
  reject(error: unknown): void;
}

/** A storage port whose saves wait until the test settles them. */
function fakeStorage() {
  const saves: SaveCall[] = [];
  const calls: string[] = [];
  let autoResolve = false;
  const storage = {
    save: (id: string, json: string | TextPieces, folderId: string | null) =>
      new Promise<LessonSaveResult>((resolve, reject) => {
        calls.push(`save ${id}`);
        const call: SaveCall = {
          id,
          doc: JSON.parse(String(json)),
          folderId,
          resolve: (r = {}) => resolve({ checksumSha256: `sum${saves.length}`, savedAtMs: 1000 + saves.length, strokeCount: 0, ...r }),
          reject,
        };
        saves.push(call);
        if (autoResolve) call.resolve();
      }),
    newId: async () => "les_new",
    trash: async (id: string) => void calls.push(`trash ${id}`),
    restorePrev: async (id: string) => {
      calls.push(`restore ${id}`);
      return JSON.stringify(buildLesson(id, "Trước", "white", 5));
    },
    open: async (id: string) => ({ json: JSON.stringify(buildLesson(id, "Mở", "white", 5)), migratedFrom: null, recoveredFrom: null, droppedAssets: 0 }),
  };
  return {
    port: storage as unknown as StoragePort,
    saves,
    calls,
    autoResolve: () => {
      autoResolve = true;
    },
  };
}

const lesson = (title: string, id = "les_a") => buildLesson(id, title, "white", 1);
const flushMicrotasks = () => vi.advanceTimersByTimeAsync(0);

describe("lesson service autosave", () => {
  let store: ReturnType<typeof fakeStorage>;
  let statuses: SaveStatus["kind"][];
  let last: SaveStatus;
  let service: ReturnType<typeof createLessonService>;

  beforeEach(() => {
    vi.useFakeTimers({ now: 50_000 });
    store = fakeStorage();
    statuses = [];
    service = createLessonService(store.port, windowClock, (s) => {
      statuses.push(s.kind);
      last = s;
    });
    statuses = [];
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("writes only the last of many quick changes, 800 ms after the last one", async () => {
    for (let i = 0; i < 10; i += 1) {
      service.schedule(lesson(`v${i}`));
      await vi.advanceTimersByTimeAsync(50);
    }
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 51);
    expect(store.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.saves.map((s) => s.doc.title)).toEqual(["v9"]);
    store.saves[0].resolve({ savedAtMs: 777, checksumSha256: "abc" });
    await flushMicrotasks();
    expect(last).toEqual({ kind: "saved", atMs: 777, checksum: "abc" });
    expect(service.hasPending()).toBe(false);
  });

  it("writes a change made during a save right after it, and only then says saved", async () => {
    service.schedule(lesson("first"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    service.schedule(lesson("second"));
    store.saves[0].resolve();
    await flushMicrotasks();
    expect(store.saves.map((s) => s.doc.title)).toEqual(["first", "second"]);
    store.saves[1].resolve();
    await flushMicrotasks();
    expect(statuses).toEqual(["dirty", "saving", "dirty", "saving", "saved"]);
    // The timer armed by the second change finds nothing left to write.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(store.saves).toHaveLength(2);
  });

  it("keeps a failed document pending, says so, and re-arms on the next change", async () => {
    const failure = makeAppError("E_FULL", "Ổ đĩa đã đầy");
    service.schedule(lesson("kept"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    store.saves[0].reject(failure);
    await flushMicrotasks();
    expect(last).toEqual({ kind: "error", error: failure });
    expect(service.hasPending()).toBe(true);
    // No automatic retry.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 3);
    expect(store.saves).toHaveLength(1);

    // Leaving the notebook is refused with the save's own error, after one more try.
    const leaving = service.flushOrThrow();
    await flushMicrotasks();
    expect(store.saves[1].doc.title).toBe("kept");
    store.saves[1].reject(failure);
    await expect(leaving).rejects.toBe(failure);
    const opening = service.open("les_b");
    await flushMicrotasks();
    store.saves[2].reject(failure);
    await expect(opening).rejects.toBe(failure);

    service.schedule(lesson("newer"));
    expect(last.kind).toBe("dirty");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(store.saves.at(-1)?.doc.title).toBe("newer");
  });

  it("puts a failed document back only when nothing newer arrived", async () => {
    service.schedule(lesson("old"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    service.schedule(lesson("new"));
    store.saves[0].reject(makeAppError("E_BUSY"));
    await flushMicrotasks();
    store.autoResolve();
    await service.flush();
    expect(store.saves.map((s) => s.doc.title)).toEqual(["old", "new"]);
    expect(last.kind).toBe("saved");
  });

  it("writes what drawing found only with a change of the teacher's, in the save that change waits for", async () => {
    // Nothing waits: nothing is written, now or when the notebook is left.
    service.amend(lesson("measured"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 3);
    await service.flushOrThrow();
    expect(service.hasPending()).toBe(false);
    expect(store.saves).toHaveLength(0);
    expect(statuses).toEqual([]);

    // A change waits: the newer state is written in its place, on its timer; another lesson's is not.
    store.autoResolve();
    service.schedule(lesson("edited"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS / 2);
    service.amend(lesson("edited and measured"));
    service.amend(lesson("another notebook", "les_b"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS / 2);
    expect(store.saves.map((s) => s.doc.title)).toEqual(["edited and measured"]);
    expect(statuses).toEqual(["dirty", "saving", "saved"]);
  });

  it("completes at once with nothing pending and never writes the stand-by document", async () => {
    service.schedule(buildPlaceholderLesson());
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await service.flushOrThrow();
    expect(store.saves).toHaveLength(0);
    expect(statuses).toEqual([]);
  });

  it("stamps only the written copy with the save time", async () => {
    const doc = lesson("stamp");
    service.schedule(doc);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(store.saves[0].doc.updatedAtMs).toBe(50_000 + AUTOSAVE_DELAY_MS);
    expect(doc.updatedAtMs).toBe(1);
  });

  it.each([
    ["the open notebook with a pending change", "les_a", ["save les_a", "trash les_a"]],
    ["another notebook", "les_b", ["trash les_b"]],
  ])("saves before trashing %s only", async (_label, target, expected) => {
    store.autoResolve();
    service.schedule(lesson("draft", "les_a"));
    await service.moveToTrash(target);
    expect(store.calls).toEqual(expected);
  });

  it("drops the pending change of a restored notebook without writing it", async () => {
    service.schedule(lesson("unsaved"));
    const restored = await service.restorePrev("les_a");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(store.calls).toEqual(["restore les_a"]);
    expect(restored.title).toBe("Trước");
  });

  it("waits for a running save before restoring", async () => {
    service.schedule(lesson("running"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    const restoring = service.restorePrev("les_a");
    await flushMicrotasks();
    expect(store.calls).toEqual(["save les_a"]);
    store.saves[0].resolve();
    await restoring;
    expect(store.calls).toEqual(["save les_a", "restore les_a"]);
  });

  it("saves later changes into the folder a lesson was created or moved into", async () => {
    store.autoResolve();
    const created = await service.create("Mới", "grid_5mm", "fld_1", "cover_x");
    expect(created).toMatchObject({ id: "les_new", title: "Mới", coverId: "cover_x" });
    expect(created.pages[0].paper).toBe("grid_5mm");
    service.schedule({ ...created, title: "Sửa" });
    await service.flush();
    service.schedule(lesson("other", "les_other"));
    await service.flush();
    expect(store.saves.map((s) => [s.id, s.folderId])).toEqual([
      ["les_new", "fld_1"],
      ["les_new", "fld_1"],
      ["les_other", null],
    ]);
  });

  it("copies a sample under a new id with the arrays and picker a sample lacks", async () => {
    store.autoResolve();
    const sample = lesson("Mẫu", "les_demo");
    const bare = JSON.parse(JSON.stringify(sample));
    delete bare.classroomPicker;
    for (const key of ["geometry", "graphs", "varTables", "calculators"]) delete bare.pages[0][key];
    const copy = await service.createFromDemo({ id: "les_demo", title: "Mẫu", doc: bare }, null);
    expect(copy.id).toBe("les_new");
    expect(copy.title).toBe("Mẫu");
    expect(copy.updatedAtMs).toBe(50_000);
    expect(copy.pages[0].graphs).toEqual([]);
    expect(copy.classroomPicker).toEqual({ visible: false, x: 40, y: 160 });
    expect(store.saves[0].doc.id).toBe("les_new");
    expect(bare.id).toBe("les_demo");
  });

  it("discarding drops the pending change and waits for the running save", async () => {
    service.schedule(lesson("a"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    service.schedule(lesson("b"));
    let done = false;
    const discarding = service.discardPending().then(() => (done = true));
    await flushMicrotasks();
    expect(done).toBe(false);
    store.saves[0].resolve();
    await discarding;
    expect(store.saves).toHaveLength(1);
    expect(last.kind).toBe("idle");
  });
});

describe("open notice", () => {
  it.each([
    [{ migratedFrom: null, recoveredFrom: null, droppedAssets: 0 }, null],
    [
      { migratedFrom: 1, recoveredFrom: "prev", droppedAssets: 2 },
      "Đã nâng cấp sổ từ phiên bản 1. Bản gốc được giữ ở lesson.v1.bak.json. Đã khôi phục bản lưu gần nhất sau lần đóng bất thường. 2 tài nguyên hỏng không đọc được và đã bỏ qua.",
    ],
    [{ migratedFrom: null, recoveredFrom: "tmp", droppedAssets: 0 }, "Đã khôi phục bản lưu gần nhất sau lần đóng bất thường."],
  ])("%o gives %s", (result, expected) => {
    expect(openNotice(result)).toBe(expected);
  });
});
