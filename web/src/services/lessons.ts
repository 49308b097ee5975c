// The lesson service: autosave of the open notebook and the library's
// operations. A teacher trusts this path with a year of lessons, so the rules
// are strict: the newest pending document always wins, one save runs at a
// time, a failed save keeps its document pending, and every step that leaves
// the notebook first makes sure it is on disk.
import { buildLesson, copyLessonWithId } from "../document/build";
import { laterPages, markLaterPages, withLaterPages } from "../document/laterPages";
import { lessonFromValue, normalisePage, parseLesson, readLesson } from "../document/parse";
import { PLACEHOLDER_ID, type LessonDocument } from "../document/types";
import { makeAppError, toAppError, type AppError } from "../errors/appError";
import type { DataFolderState, Folder, LessonHistory, LessonMeta, StoragePort } from "../ports/types";
import type { SaveStatus } from "../stores/app";
import type { Clock, TimerHandle } from "../base/clock";
import { stringifyInSlices } from "../base/stringifyInSlices";
import type { TextPieces } from "../base/textPieces";

// A lesson's text for the core, written in slices and handed on in pieces:
// an autosave of a lesson of megabytes must not hold the teacher's window.
const lessonText = async (doc: LessonDocument): Promise<TextPieces> => (await stringifyInSlices(doc)) as TextPieces;

export const AUTOSAVE_DELAY_MS = 800;

export interface OpenedLesson {
  doc: LessonDocument;
  notice: string | null;
  /**
   * Where the lesson came with some pages as shells (document/laterPages.ts):
   * settles once their pages are in, to be put back on the board.
   */
  arriving?: Promise<void>;
}

/** A sample notebook as the library offers it. */
export interface DemoLesson {
  id: string;
  title: string;
  doc: LessonDocument;
}

export interface LessonService {
  schedule(doc: LessonDocument): void;
  /** Puts `doc` in place of the pending state of its lesson, if one waits; nothing is scheduled. */
  amend(doc: LessonDocument): void;
  hasPending(): boolean;
  flush(): Promise<void>;
  flushOrThrow(): Promise<void>;
  discardPending(): Promise<void>;
  open(id: string): Promise<OpenedLesson>;
  /** The lesson with every page whole: its pages still on their way waited for. */
  whole(doc: LessonDocument): Promise<LessonDocument>;
  restorePrev(id: string): Promise<LessonDocument>;
  saveHistory(id: string): Promise<LessonHistory>;
  create(title: string, paperId: string, folderId: string | null, coverId?: string): Promise<LessonDocument>;
  createFromDemo(demo: DemoLesson, folderId: string | null): Promise<LessonDocument>;
  list(folderId: string | null, all: boolean): Promise<LessonMeta[]>;
  search(query: string): Promise<LessonMeta[]>;
  folders(): Promise<Folder[]>;
  createFolder(parentId: string | null, name: string): Promise<Folder>;
  renameFolder(id: string, name: string): Promise<void>;
  deleteFolder(id: string): Promise<void>;
  pin(id: string, pinned: boolean): Promise<void>;
  move(id: string, folderId: string | null): Promise<void>;
  moveToTrash(id: string): Promise<void>;
  restoreFromTrash(id: string): Promise<void>;
  listTrash(): Promise<LessonMeta[]>;
  deleteForever(id: string): Promise<void>;
  purgeExpired(): Promise<string[]>;
  /** Whether the library's folder takes saves, as found at start. */
  dataFolder(): Promise<DataFolderState>;
}

/** The notice shown after opening, or null when the open was plain. */
export function openNotice(result: { migratedFrom: unknown; recoveredFrom: unknown; droppedAssets: number }): string | null {
  const parts: string[] = [];
  if (result.migratedFrom !== null && result.migratedFrom !== undefined) {
    parts.push(`Đã nâng cấp sổ từ phiên bản ${String(result.migratedFrom)}. Bản gốc được giữ ở lesson.v1.bak.json.`);
  }
  if (result.recoveredFrom !== null && result.recoveredFrom !== undefined) {
    parts.push("Đã khôi phục bản lưu gần nhất sau lần đóng bất thường.");
  }
  if (result.droppedAssets > 0) {
    parts.push(`${result.droppedAssets} tài nguyên hỏng không đọc được và đã bỏ qua.`);
  }
  return parts.length > 0 ? parts.join(" ") : null;
}

export function createLessonService(
  storage: StoragePort,
  clock: Clock,
  onStatus: (status: SaveStatus) => void,
): LessonService {
  let pending: LessonDocument | null = null;
  let timer: TimerHandle | null = null;
  let inflight: Promise<void> | null = null;
  let status: SaveStatus = { kind: "idle" };
  // Folders chosen in this run; a save without one leaves the lesson's folder alone.
  const folderOf = new Map<string, string | null>();

  const setStatus = (next: SaveStatus) => {
    status = next;
    onStatus(next);
  };
  setStatus({ kind: "idle" });

  const cancelTimer = () => {
    if (timer !== null) {
      clock.clearTimeout(timer);
      timer = null;
    }
  };

  // Callers re-check `inflight` right after this resolves, before any other
  // await, so that no second save can start in between.
  const waitForInflight = async () => {
    while (inflight) await inflight;
  };

  /** Writes one document; true when it reached the disk. */
  const saveOnce = async (doc: LessonDocument): Promise<boolean> => {
    setStatus({ kind: "saving" });
    const folderId = folderOf.get(doc.id) ?? null;
    try {
      // Pages still on their way are waited for: a save holds the whole lesson.
      // Only the written copy carries the save time; the board keeps its own.
      const written = { ...(await withLaterPages(doc)), updatedAtMs: clock.now() };
      const result = await storage.save(doc.id, await lessonText(written), folderId);
      if (pending === null) setStatus({ kind: "saved", atMs: result.savedAtMs, checksum: result.checksumSha256 });
      return true;
    } catch (error) {
      if (pending === null) pending = doc;
      setStatus({ kind: "error", error: toAppError(error) });
      return false;
    }
  };

  const flush = async (): Promise<void> => {
    cancelTimer();
    for (;;) {
      while (inflight) await inflight;
      const doc = pending;
      if (doc === null) return;
      pending = null;
      const round = saveOnce(doc);
      const running = round.then(() => {
        if (inflight === running) inflight = null;
      });
      inflight = running;
      if (!(await round)) return;
    }
  };

  const flushOrThrow = async (): Promise<void> => {
    await flush();
    if (pending === null) return;
    if (status.kind === "error") throw status.error;
    throw makeAppError("E_IO");
  };

  const schedule = (doc: LessonDocument) => {
    if (doc.id === PLACEHOLDER_ID) return;
    pending = doc;
    setStatus({ kind: "dirty" });
    cancelTimer();
    timer = clock.setTimeout(() => {
      timer = null;
      void flush();
    }, AUTOSAVE_DELAY_MS);
  };

  const saveNew = async (doc: LessonDocument, folderId: string | null): Promise<LessonDocument> => {
    await storage.save(doc.id, await lessonText(doc), folderId);
    folderOf.set(doc.id, folderId);
    return doc;
  };

  return {
    schedule,
    amend: (doc) => {
      if (pending?.id === doc.id) pending = doc;
    },
    hasPending: () => pending !== null,
    flush,
    flushOrThrow,
    discardPending: async () => {
      cancelTimer();
      pending = null;
      await waitForInflight();
      pending = null;
      setStatus({ kind: "idle" });
    },
    open: async (id) => {
      await flushOrThrow();
      const result = await storage.open(id);
      const doc = result.document !== undefined ? lessonFromValue(result.document) : await readLesson(result.json);
      const notice = openNotice(result);
      setStatus({ kind: "idle" });
      const { pagesToCome, pagesLater } = result;
      if (!Array.isArray(pagesToCome) || !pagesLater) return { doc, notice };
      const source = laterPages(
        pagesLater.then((pages) => {
          if (!Array.isArray(pages) || pages.length !== pagesToCome.length) throw makeAppError("E_IO");
          return pages.map((p) => normalisePage(p));
        }),
      );
      return { doc: markLaterPages(doc, pagesToCome, source), notice, arriving: source.promise.then(() => undefined) };
    },
    whole: withLaterPages,
    restorePrev: async (id) => {
      if (pending?.id === id) {
        pending = null;
        cancelTimer();
      }
      await waitForInflight();
      return readLesson(await storage.restorePrev(id));
    },
    saveHistory: (id) => storage.saveHistory(id),
    create: async (title, paperId, folderId, coverId) => {
      await flushOrThrow();
      const id = await storage.newId();
      return saveNew(buildLesson(id, title, paperId, clock.now(), coverId), folderId);
    },
    createFromDemo: async (demo, folderId) => {
      await flushOrThrow();
      const id = await storage.newId();
      // Read back as a stored document so that the arrays a sample lacks exist.
      const copy = parseLesson(JSON.stringify(copyLessonWithId(demo.doc, id, clock.now())));
      return saveNew(copy, folderId);
    },
    list: (folderId, all) => storage.list(folderId, all),
    search: (query) => storage.search(query),
    folders: () => storage.listFolders(),
    createFolder: (parentId, name) => storage.createFolder(parentId, name.trim()),
    renameFolder: (id, name) => storage.renameFolder(id, name.trim()),
    deleteFolder: (id) => storage.deleteFolder(id),
    pin: (id, pinned) => storage.pin(id, pinned),
    move: async (id, folderId) => {
      await storage.move(id, folderId);
      folderOf.set(id, folderId);
    },
    moveToTrash: async (id) => {
      if (pending?.id === id) await flushOrThrow();
      // A save of this lesson still on its way must not land after the trash.
      else await waitForInflight();
      await storage.trash(id);
    },
    restoreFromTrash: (id) => storage.untrash(id),
    listTrash: () => storage.listTrash(),
    deleteForever: (id) => storage.deleteForever(id),
    purgeExpired: () => storage.purgeExpired(),
    dataFolder: () => storage.dataFolder(),
  };
}

export type { AppError };
