// Lessons and folders of the preview, kept in page memory.
import { UNTITLED_LESSON } from "../document/parse";
import { makeAppError } from "../errors/appError";
import type { Folder, LessonMeta, SaveVersionInfo, StoragePort } from "../ports/types";
import { foldText } from "../text/fold";
import { liveLessons, run, type PreviewContext } from "./context";

export const TRASH_KEEP_MS = 720 * 3600 * 1000;
const MAX_FOLDER_DEPTH = 4;

type Doc = Record<string, unknown> & { pages?: unknown; infiniteBoard?: unknown };

function parseDoc(json: string): Doc {
  try {
    const value: unknown = JSON.parse(json);
    if (typeof value === "object" && value !== null && !Array.isArray(value)) return value as Doc;
  } catch {
    // handled below
  }
  throw makeAppError("E_INPUT");
}

function pagesOf(doc: Doc): Record<string, unknown>[] {
  return Array.isArray(doc.pages) ? (doc.pages as Record<string, unknown>[]) : [];
}

function strokesOf(page: unknown): number {
  if (typeof page !== "object" || page === null) return 0;
  const strokes = (page as { strokes?: unknown }).strokes;
  return Array.isArray(strokes) ? strokes.length : 0;
}

/** The library's title of a document: trimmed, and the core's untitled name when blank. */
function titleOf(doc: Doc): string {
  const title = typeof doc.title === "string" ? doc.title.trim() : "";
  return title === "" ? UNTITLED_LESSON : title;
}

export function previewMeta(
  id: string,
  json: string,
  folderId: string | null,
  now: number,
  previous?: LessonMeta,
): LessonMeta {
  const doc = parseDoc(json);
  const pages = pagesOf(doc);
  const first = pages[0];
  return {
    id,
    // As in the core: a save naming a folder files the lesson there; one
    // without a folder leaves it where it was.
    folderId: folderId ?? previous?.folderId ?? null,
    title: titleOf(doc),
    boardMode: typeof doc.mode === "string" ? doc.mode : "paged",
    paperPreset: first && typeof first.paper === "string" ? first.paper : "white",
    pageCount: pages.length > 0 ? pages.length : 1,
    strokeCount: pages.reduce((n, p) => n + strokesOf(p), 0),
    assetBytes: 0,
    checksumSha256: `mem${json.length}`,
    isPinned: previous ? previous.isPinned : false,
    isTrashed: false,
    trashedAtMs: null,
    purgeAfterMs: null,
    createdAtMs: previous ? previous.createdAtMs : now,
    updatedAtMs: now,
  };
}

function versionInfo(json: string | null, meta: LessonMeta): SaveVersionInfo | null {
  if (json === null) return null;
  let doc: Doc = {};
  try {
    doc = parseDoc(json);
  } catch {
    // a text the preview cannot read still has a size
  }
  const pages = pagesOf(doc);
  return {
    updatedAtMs: typeof doc.updatedAtMs === "number" ? doc.updatedAtMs : meta.updatedAtMs,
    pageCount: Math.max(1, pages.length),
    strokeCount: pages.reduce((n, p) => n + strokesOf(p), 0) + strokesOf(doc.infiniteBoard),
    sizeBytes: json.length,
    checksumSha256: `mem${json.length}`,
  };
}

function byPinnedThenNewest(a: LessonMeta, b: LessonMeta): number {
  if (a.isPinned !== b.isPinned) return a.isPinned ? -1 : 1;
  return b.updatedAtMs - a.updatedAtMs;
}

export function previewStoragePort(ctx: PreviewContext): StoragePort {
  const lesson = (id: string) => {
    const entry = ctx.state.lessons.get(id);
    if (!entry) throw makeAppError("E_NOT_FOUND");
    return entry;
  };

  return {
    newId: () => run(() => ctx.previewId("les")),
    save: (id, text, folderId) =>
      run(() => {
        const json = String(text);
        const existing = ctx.state.lessons.get(id);
        if (existing?.meta.isTrashed) throw makeAppError("E_INPUT", "Sổ đang ở thùng rác.");
        const now = ctx.clock.now();
        const meta = previewMeta(id, json, folderId, now, existing?.meta);
        ctx.state.lessons.set(id, { json, prev: existing ? existing.json : null, meta });
        return { checksumSha256: `mem${json.length}`, savedAtMs: now, strokeCount: 0 };
      }),
    open: (id) =>
      run(() => ({ json: lesson(id).json, migratedFrom: null, recoveredFrom: null, droppedAssets: 0 })),
    restorePrev: (id) =>
      run(() => {
        const entry = lesson(id);
        if (entry.prev === null) throw makeAppError("E_NOT_FOUND", "Không có bản lưu trước.");
        const restored = entry.prev;
        const meta = previewMeta(id, restored, entry.meta.folderId, ctx.clock.now(), entry.meta);
        ctx.state.lessons.set(id, { json: restored, prev: entry.json, meta });
        return restored;
      }),
    // The page's own store always takes writes.
    dataFolder: () => run(() => ({ path: "", writable: true, problem: null })),
    saveHistory: (id) =>
      run(() => {
        const entry = lesson(id);
        return {
          current: versionInfo(entry.json, entry.meta),
          previous: versionInfo(entry.prev, entry.meta),
          hasV1Backup: false,
        };
      }),
    list: (folderId, all) =>
      run(() =>
        liveLessons(ctx.state)
          .map((l) => l.meta)
          .filter((m) => all || m.folderId === folderId)
          .sort(byPinnedThenNewest),
      ),
    search: (query) =>
      run(() => {
        const words = foldText(query).split(/\s+/).filter((w) => w !== "");
        return liveLessons(ctx.state)
          .filter((l) => {
            const text = foldText(l.json);
            return words.every((w) => text.includes(w));
          })
          .map((l) => l.meta);
      }),
    listFolders: () => run(() => [...ctx.state.folders.values()]),
    createFolder: (parentId, name) =>
      run(() => {
        const parent = parentId === null ? undefined : ctx.state.folders.get(parentId);
        const depth = parent ? parent.depth + 1 : 1;
        if (depth > MAX_FOLDER_DEPTH) throw makeAppError("E_INPUT", "Thư mục tối đa 4 cấp.");
        if (name.trim() === "") throw makeAppError("E_INPUT", "Tên thư mục không được rỗng.");
        const folder: Folder = {
          id: ctx.previewId("fld"),
          parentId,
          name,
          depth,
          colorToken: null,
          sortOrder: ctx.state.folders.size,
          updatedAtMs: ctx.clock.now(),
        };
        ctx.state.folders.set(folder.id, folder);
        return folder;
      }),
    renameFolder: (id, name) =>
      run(() => {
        const folder = ctx.state.folders.get(id);
        if (!folder) throw makeAppError("E_NOT_FOUND");
        ctx.state.folders.set(id, { ...folder, name });
      }),
    deleteFolder: (id) =>
      run(() => {
        ctx.state.folders.delete(id);
        for (const entry of ctx.state.lessons.values()) {
          if (entry.meta.folderId === id) entry.meta = { ...entry.meta, folderId: null };
        }
      }),
    move: (id, folderId) =>
      run(() => {
        const entry = lesson(id);
        entry.meta = { ...entry.meta, folderId };
      }),
    pin: (id, pinned) =>
      run(() => {
        const entry = lesson(id);
        entry.meta = { ...entry.meta, isPinned: pinned };
      }),
    trash: (id) =>
      run(() => {
        const entry = lesson(id);
        const now = ctx.clock.now();
        entry.meta = { ...entry.meta, isTrashed: true, trashedAtMs: now, purgeAfterMs: now + TRASH_KEEP_MS };
      }),
    untrash: (id) =>
      run(() => {
        const entry = lesson(id);
        entry.meta = { ...entry.meta, isTrashed: false, trashedAtMs: null, purgeAfterMs: null };
      }),
    listTrash: () =>
      run(() => [...ctx.state.lessons.values()].filter((l) => l.meta.isTrashed).map((l) => l.meta)),
    deleteForever: (id) =>
      run(() => {
        ctx.state.lessons.delete(id);
      }),
    purgeExpired: () =>
      run(() => {
        const now = ctx.clock.now();
        const purged: string[] = [];
        for (const [id, entry] of ctx.state.lessons) {
          const due = entry.meta.purgeAfterMs;
          if (entry.meta.isTrashed && due !== null && due <= now) purged.push(id);
        }
        for (const id of purged) ctx.state.lessons.delete(id);
        return purged;
      }),
  };
}
