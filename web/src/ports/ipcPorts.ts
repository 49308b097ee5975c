import type { AssetRef } from "../document/types";
import { createCatalogLoader } from "./catalog";
import { callFailure, type Invoker } from "./transport";
import { laterValue } from "./offThreadPost";
import type { CorePorts, LessonOpenResult } from "./types";

/**
 * The most of a stored file one reply carries. The window hands a reply to
 * the page in pieces of a few kilobytes, all at once, and every other reply
 * and the teacher's input wait behind them: a picture of 72 MB held the
 * board and the close's question for seconds.
 */
export const READ_PART_BYTES = 1 << 20;

/** A file read part after part, until a part comes short (or whole, from a core that reads no parts). */
export async function readInParts(read: (range: { offset: number; length: number }) => Promise<Uint8Array>): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const part = await read({ offset: size, length: READ_PART_BYTES });
    parts.push(part);
    size += part.length;
    if (part.length !== READ_PART_BYTES) break;
  }
  if (parts.length === 1) return parts[0];
  const whole = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

/** The ports as the desktop host (or `vellora-cli serve`) answers them. */
export function createIpcPorts(
  ipc: Invoker,
  catalog: () => Promise<string[]> = createCatalogLoader(),
): CorePorts {
  const { invokeCommand: call, invokeRaw: raw, invokeBytes: bytes } = ipc;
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
        readInParts((range) => bytes("asset_read", { lessonId, hash: ref.assetHash, ext: ref.ext, ...range })),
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
