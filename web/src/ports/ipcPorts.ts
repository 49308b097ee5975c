import type { AssetRef } from "../document/types";
import { createCatalogLoader } from "./catalog";
import { makeAppError } from "../errors/appError";
import { callFailure, type FilePart, type Invoker } from "./transport";
import { laterValue } from "./offThreadPost";
import type { CorePorts, LessonOpenResult } from "./types";

/**
 * The most of a stored file one reply carries. The window hands a reply to
 * the page in pieces of a few kilobytes, all at once, and every other reply
 * and the teacher's input wait behind them: a picture of 72 MB held the
 * board and the close's question for seconds.
 */
export const READ_PART_BYTES = 1 << 20;

/**
 * How many parts of one file are asked for at once. One at a time, each
 * waits a round trip behind the one before (a 72 MB picture took six times
 * as long as in one reply); a few at once keep the line full, and still
 * leave room between them for other replies and the teacher's input.
 */
export const READ_PARTS_IN_FLIGHT = 4;

type ReadPart = (range: { offset: number; length: number }) => Promise<FilePart>;

/**
 * A file read part after part. The first part's reply names the whole
 * file's size: the other parts are asked for a few at once and written into
 * one array of that size, and nothing past the end is asked for. A reply
 * that names no size is the whole file (a core that reads no parts).
 */
export async function readInParts(read: ReadPart, partBytes = READ_PART_BYTES): Promise<Uint8Array> {
  const first = await read({ offset: 0, length: partBytes });
  const size = first.fileSize;
  if (size === null || first.bytes.length >= size) return first.bytes;
  // Stored files never change: a part of another length than asked is a file
  // that is not what its first part said, not one to piece together.
  const expect = (part: Uint8Array, length: number) => {
    if (part.length !== length) throw makeAppError("E_IO");
  };
  expect(first.bytes, partBytes);
  const whole = new Uint8Array(size);
  whole.set(first.bytes);
  let next = partBytes;
  let failed = false;
  const reader = async () => {
    while (next < size && !failed) {
      const offset = next;
      const length = Math.min(partBytes, size - offset);
      next += length;
      try {
        const part = await read({ offset, length });
        expect(part.bytes, length);
        whole.set(part.bytes, offset);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  const readers = Math.min(READ_PARTS_IN_FLIGHT, Math.ceil((size - next) / partBytes));
  await Promise.all(Array.from({ length: readers }, reader));
  return whole;
}

/** The ports as the desktop host (or `vellora-cli serve`) answers them. */
export function createIpcPorts(
  ipc: Invoker,
  catalog: () => Promise<string[]> = createCatalogLoader(),
): CorePorts {
  const { invokeCommand: call, invokeRaw: raw, invokeBytes: bytes, invokePart: part } = ipc;
  return {
    storage: {
      newId: () => call("lesson_new_id"),
      save: (id, json, folderId) => call("lesson_save", { id, json, folderId }),
      open: async (id) => {
        const result = await call<LessonOpenResult>("lesson_open", { id });
        // The later pages fail as the call itself would have.
        const pagesLater = laterValue(result)?.catch((error: unknown) => {
          throw callFailure(error);
        });
        return pagesLater ? { ...result, pagesLater } : result;
      },
      restorePrev: (id) => call("lesson_restore_prev", { id }),
      saveHistory: (id) => call("lesson_save_history", { id }),
      dataFolder: () => call("library_data_folder"),
      list: (folderId, all) => call("library_list", { folderId, all }),
      search: (query) => call("library_search", { query }),
      listFolders: () => call("folder_list"),
      createFolder: (parentId, name) => call("folder_create", { parentId, name }),
      renameFolder: (id, name) => call("folder_rename", { id, name }),
      deleteFolder: (id) => call("folder_delete", { id }),
      move: (id, folderId) => call("lesson_move", { id, folderId }),
      pin: (id, pinned) => call("lesson_pin", { id, pinned }),
      trash: (id) => call("lesson_trash", { id }),
      untrash: (id) => call("lesson_untrash", { id }),
      listTrash: () => call("trash_list"),
      deleteForever: (id) => call("lesson_delete_forever", { id }),
      purgeExpired: () => call("trash_purge_expired"),
    },
    assets: {
      put: (lessonId, body, ext) => raw("asset_put", body, { "x-lesson-id": lessonId, "x-ext": ext }),
      read: (lessonId, ref: AssetRef) =>
        readInParts((range) => part("asset_read", { lessonId, hash: ref.assetHash, ext: ref.ext, ...range }), ipc.readPartBytes),
      readHead: async (lessonId, ref: AssetRef) =>
        (await part("asset_read", { lessonId, hash: ref.assetHash, ext: ref.ext, offset: 0, length: READ_PART_BYTES })).bytes,
    },
    files: {
      pickOpen: (kind) => call("file_pick_open", { kind }),
      pickSave: (kind, defaultName) => call("file_pick_save", { kind, defaultName }),
      readPicked: (token) => bytes("file_read_picked", { token }),
      writePicked: (token, body) => raw("file_write_picked", [body as Uint8Array<ArrayBuffer>], { "x-token": token }),
      importPickedAsset: (lessonId, token) => call("import_picked_asset", { lessonId, token }),
      takeDropped: (kind) => call("file_take_dropped", { kind }),
    },
    presentation: {
      importPresentation: (lessonId, token) => call("import_presentation", { lessonId, token }),
    },
    handwriting: {
      capabilities: () => call("hw_capabilities"),
      recognize: (png, formula) => raw("hw_recognize", png, { "x-formula": formula ? "1" : "0" }),
    },
    ai: {
      consent: () => call("ai_consent_get"),
      setConsent: (granted) => call("ai_consent_set", { granted }),
      keyStatus: (provider) => call("ai_key_status", { provider }),
      setKey: (provider, key) => call("ai_key_set", { provider, key }),
      deleteKey: (provider) => call("ai_key_delete", { provider }),
      cliStatus: () => call("ai_cli_status"),
      quotaStatus: () => call("ai_quota_status"),
      ask: (req) => call("ai_ask", { req }),
      cancel: (requestId) => call("ai_cancel", { requestId }),
    },
    nvidia: {
      catalog,
      listCached: () => call("nvidia_list_cached"),
      fetch: (lessonId, assetId) => call("nvidia_fetch", { lessonId, assetId }),
      convertPicked: (lessonId, token) => call("nvidia_convert_picked", { lessonId, token }),
    },
    account: {
      backupExport: (token) => call("backup_export", { token }),
      backupExportProgress: () => call("backup_export_progress"),
      backupRestore: (token) => call("backup_restore", { token }),
      erasePreview: () => call("erase_preview"),
      eraseLevel1: () => call("erase_level1"),
      eraseLevel2: (confirm) => call("erase_level2", { confirm }),
      rosterList: (classLabel) => call("roster_list", { classLabel }),
      rosterAdd: (classLabel, name) => call("roster_add", { classLabel, name }),
      rosterRemove: (id) => call("roster_remove", { id }),
      rosterMarkPicked: (id) => call("roster_mark_picked", { id }),
    },
    update: {
      check: (feedUrl, options) => call("update_check", { feedUrl: feedUrl ?? null }, options),
      install: (feedUrl) => call("update_install", { feedUrl: feedUrl ?? null }),
      openUrl: (url) => call("update_open_url", { url }),
      installed: () => call("update_installed"),
      restart: () => call("update_restart"),
    },
    feedback: {
      submit: (input) => call("feedback_submit", { input }),
      listQueue: () => call("feedback_queue_list"),
      retryQueue: () => call("feedback_queue_retry"),
      clearQueue: () => call("feedback_queue_clear"),
    },
    telemetry: {
      track: (eventName, payload) => call("telemetry_track", { eventName, payload: payload ?? {} }),
      status: () => call("telemetry_status"),
      setEnabled: (enabled) => call("telemetry_set_enabled", { enabled }),
      recordError: (module, code, detail) => call("telemetry_record_error", { module, code, detail }),
      clearCrash: () => call("telemetry_clear_crash"),
    },
  };
}
