// The library half of the lesson service. Autosave (schedule, flush with a
// pending document, open and create) arrives with the board engine; until
// then nothing can become pending, so a flush has nothing to write.
import type { Folder, LessonMeta, StoragePort } from "../ports/types";
import type { Clock } from "./clock";
import type { SaveStatus } from "../stores/app";
import type { LessonDocument } from "../document/types";

export interface LessonService {
  /** Takes an edited document for the next save; the autosave itself comes later, so nothing is pending yet. */
  schedule(doc: LessonDocument): void;
  hasPending(): boolean;
  flush(): Promise<void>;
  flushOrThrow(): Promise<void>;
  list(folderId: string | null, all: boolean): Promise<LessonMeta[]>;
  search(query: string): Promise<LessonMeta[]>;
  folders(): Promise<Folder[]>;
  createFolder(parentId: string | null, name: string): Promise<Folder>;
  renameFolder(id: string, name: string): Promise<void>;
  deleteFolder(id: string): Promise<void>;
  pin(id: string, pinned: boolean): Promise<void>;
  move(id: string, folderId: string | null): Promise<void>;
  restoreFromTrash(id: string): Promise<void>;
  listTrash(): Promise<LessonMeta[]>;
  deleteForever(id: string): Promise<void>;
  purgeExpired(): Promise<string[]>;
}

export function createLessonService(
  storage: StoragePort,
  _clock: Clock,
  onStatus: (status: SaveStatus) => void,
): LessonService {
  onStatus({ kind: "idle" });
  return {
    schedule: () => {},
    hasPending: () => false,
    flush: async () => {},
    flushOrThrow: async () => {},
    list: (folderId, all) => storage.list(folderId, all),
    search: (query) => storage.search(query),
    folders: () => storage.listFolders(),
    createFolder: (parentId, name) => storage.createFolder(parentId, name.trim()),
    renameFolder: (id, name) => storage.renameFolder(id, name.trim()),
    deleteFolder: (id) => storage.deleteFolder(id),
    pin: (id, pinned) => storage.pin(id, pinned),
    move: (id, folderId) => storage.move(id, folderId),
    restoreFromTrash: (id) => storage.untrash(id),
    listTrash: () => storage.listTrash(),
    deleteForever: (id) => storage.deleteForever(id),
    purgeExpired: () => storage.purgeExpired(),
  };
}
