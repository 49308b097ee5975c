// The core's commands answered in page memory, for a plain browser. Answers
// have the core's shapes; what needs the operating system answers as
// cancelled or unsupported.
import { APP_VERSION, RELEASE_PAGE_URL } from "../config";
import { UNTITLED_LESSON } from "../document/parse";
import { makeAppError, type AppError } from "../errors/appError";
import type {
  AiCliStatus,
  CorePorts,
  Folder,
  LessonMeta,
  SaveVersionInfo,
  TelemetryStatus,
} from "../ports/types";
import type { Clock } from "../services/clock";
import { foldText } from "../text/fold";
import { BUILT_IN_WHATS_NEW } from "../update/whatsNew";
import { redactDetail } from "./redact";
import { createPreviewState, type PreviewState } from "./state";

export const TRASH_KEEP_MS = 720 * 3600 * 1000;
export const PREVIEW_AI_DAILY_LIMIT = 200;
const MAX_FOLDER_DEPTH = 4;
const ASK_MARKER = "<<<YEU_CAU>>>";
const CLI_PROVIDERS: readonly [string, string][] = [
  ["claude_cli", "Gói Claude (Claude Code)"],
  ["codex_cli", "Gói ChatGPT (Codex)"],
  ["agy_cli", "Gói Google (Antigravity)"],
];
const ONCE_ONLY_EVENTS = new Set(["app_install", "first_stroke_aha"]);
const ERASE_WORDS = ["XOÁ", "XÓA"].map((w) => w.normalize("NFC"));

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

/** Asset hash of the preview: a 32-bit rolling hash, as 8 hex digits repeated 8 times. */
export function previewAssetHash(bytes: Uint8Array): string {
  let h = 0;
  for (const b of bytes) h = (h * 31 + b) % 0x1_0000_0000;
  return h.toString(16).padStart(8, "0").repeat(8);
}

function extMime(ext: string): string {
  if (ext === "png") return "image/png";
  if (ext === "pdf") return "application/pdf";
  return "application/octet-stream";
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

const reject = (error: AppError): Promise<never> => Promise.reject(error);

export interface PreviewBackend extends CorePorts {
  /** The state now in use (replaced by erase level 2). */
  readonly state: () => PreviewState;
}

export function previewBackend(initial: PreviewState, clock: Pick<Clock, "now">): PreviewBackend {
  let state = initial;
  let counter = 0;

  const previewId = (prefix: string): string => {
    counter += 1;
    return `${prefix}_${counter.toString(36)}${Math.floor(clock.now()).toString(36)}`;
  };

  // Every operation answers through a promise, also for synchronous failures.
  const run = <T>(body: () => T): Promise<T> => {
    try {
      return Promise.resolve(body());
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const lesson = (id: string) => {
    const entry = state.lessons.get(id);
    if (!entry) throw makeAppError("E_NOT_FOUND");
    return entry;
  };

  const live = () => [...state.lessons.values()].filter((l) => !l.meta.isTrashed);

  const telemetryStatus = (): TelemetryStatus => ({
    enabled: state.telemetryEnabled,
    queuedCount: state.telemetryEvents.length,
    sentCount: 0,
    lastCrash: state.lastCrash,
  });

  return {
    state: () => state,

    storage: {
      newId: () => run(() => previewId("les")),
      save: (id, json, folderId) =>
        run(() => {
          const existing = state.lessons.get(id);
          if (existing?.meta.isTrashed) throw makeAppError("E_INPUT", "Sổ đang ở thùng rác.");
          const now = clock.now();
          const meta = previewMeta(id, json, folderId, now, existing?.meta);
          state.lessons.set(id, { json, prev: existing ? existing.json : null, meta });
          return { checksumSha256: `mem${json.length}`, savedAtMs: now, strokeCount: 0 };
        }),
      open: (id) =>
        run(() => ({ json: lesson(id).json, migratedFrom: null, recoveredFrom: null, droppedAssets: 0 })),
      restorePrev: (id) =>
        run(() => {
          const entry = lesson(id);
          if (entry.prev === null) throw makeAppError("E_NOT_FOUND", "Không có bản lưu trước.");
          const restored = entry.prev;
          const meta = previewMeta(id, restored, entry.meta.folderId, clock.now(), entry.meta);
          state.lessons.set(id, { json: restored, prev: entry.json, meta });
          return restored;
        }),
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
          live()
            .map((l) => l.meta)
            .filter((m) => all || m.folderId === folderId)
            .sort(byPinnedThenNewest),
        ),
      search: (query) =>
        run(() => {
          const words = foldText(query).split(/\s+/).filter((w) => w !== "");
          return live()
            .filter((l) => {
              const text = foldText(l.json);
              return words.every((w) => text.includes(w));
            })
            .map((l) => l.meta);
        }),
      listFolders: () => run(() => [...state.folders.values()]),
      createFolder: (parentId, name) =>
        run(() => {
          const parent = parentId === null ? undefined : state.folders.get(parentId);
          const depth = parent ? parent.depth + 1 : 1;
          if (depth > MAX_FOLDER_DEPTH) throw makeAppError("E_INPUT", "Thư mục tối đa 4 cấp.");
          if (name.trim() === "") throw makeAppError("E_INPUT", "Tên thư mục không được rỗng.");
          const folder: Folder = {
            id: previewId("fld"),
            parentId,
            name,
            depth,
            colorToken: null,
            sortOrder: state.folders.size,
            updatedAtMs: clock.now(),
          };
          state.folders.set(folder.id, folder);
          return folder;
        }),
      renameFolder: (id, name) =>
        run(() => {
          const folder = state.folders.get(id);
          if (!folder) throw makeAppError("E_NOT_FOUND");
          state.folders.set(id, { ...folder, name });
        }),
      deleteFolder: (id) =>
        run(() => {
          state.folders.delete(id);
          for (const entry of state.lessons.values()) {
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
          const now = clock.now();
          entry.meta = { ...entry.meta, isTrashed: true, trashedAtMs: now, purgeAfterMs: now + TRASH_KEEP_MS };
        }),
      untrash: (id) =>
        run(() => {
          const entry = lesson(id);
          entry.meta = { ...entry.meta, isTrashed: false, trashedAtMs: null, purgeAfterMs: null };
        }),
      listTrash: () =>
        run(() => [...state.lessons.values()].filter((l) => l.meta.isTrashed).map((l) => l.meta)),
      deleteForever: (id) =>
        run(() => {
          state.lessons.delete(id);
        }),
      purgeExpired: () =>
        run(() => {
          const now = clock.now();
          const purged: string[] = [];
          for (const [id, entry] of state.lessons) {
            const due = entry.meta.purgeAfterMs;
            if (entry.meta.isTrashed && due !== null && due <= now) purged.push(id);
          }
          for (const id of purged) state.lessons.delete(id);
          return purged;
        }),
    },

    assets: {
      put: (lessonId, bytes, givenExt) =>
        run(() => {
          // Stored extensions are lower case, as the core stores them.
          const ext = givenExt.replace(/[A-Z]/g, (c) => c.toLowerCase());
          const assetHash = previewAssetHash(bytes);
          state.assets.set(`${lessonId}/${assetHash}`, bytes.slice());
          return { assetHash, ext, mime: extMime(ext), bytes: bytes.length };
        }),
      read: (lessonId, ref) =>
        run(() => {
          const bytes = state.assets.get(`${lessonId}/${ref.assetHash}`);
          if (!bytes) throw makeAppError("E_NOT_FOUND");
          return bytes.slice();
        }),
    },

    files: {
      pickOpen: () => run(() => null),
      pickSave: () => run(() => null),
      readPicked: () => reject(makeAppError("E_TOKEN")),
      writePicked: () => reject(makeAppError("E_TOKEN")),
      importPickedAsset: () => reject(makeAppError("E_TOKEN")),
    },

    presentation: {
      importPresentation: () => reject(makeAppError("E_UNSUPPORTED")),
    },

    handwriting: {
      capabilities: () =>
        run(() => ({
          platform: "web",
          localEngine: "none",
          supportsVietnameseLocal: false,
          supportsTopCandidates: false,
          supportsSmartScriptNative: false,
        })),
      recognize: () =>
        reject(makeAppError("E_UNSUPPORTED", "Nhận dạng chữ cục bộ chỉ chạy trong ứng dụng desktop.")),
    },

    ai: {
      consent: () => run(() => state.consent),
      setConsent: (granted) =>
        run(() => {
          state.consent = granted;
          return granted;
        }),
      keyStatus: (provider) =>
        run(() => {
          const present = state.keys.has(provider);
          return { provider, present, masked: present ? "••••" : null };
        }),
      setKey: (provider, key) =>
        run(() => {
          state.keys.set(provider, key);
          return { provider, present: true, masked: "••••" };
        }),
      deleteKey: (provider) =>
        run(() => {
          state.keys.delete(provider);
        }),
      cliStatus: () =>
        run(() =>
          CLI_PROVIDERS.map(
            ([provider, label]): AiCliStatus => ({
              provider,
              label,
              installed: false,
              path: null,
              loggedIn: null,
              plan: null,
              detail: "Chỉ có trong ứng dụng desktop",
            }),
          ),
        ),
      quotaStatus: () =>
        run(() => ({
          usedToday: state.aiQuotaUsedToday,
          dailyLimit: PREVIEW_AI_DAILY_LIMIT,
          rpmUsed: 0,
          rpmLimit: 12,
          aiEnabled: true,
          dayUtc: Math.floor(clock.now() / 86_400_000),
          minSupportedVersion: null,
          maintenanceBanner: null,
        })),
      ask: (req) =>
        run(() => {
          if (!state.consent) throw makeAppError("E_CONSENT");
          if (state.aiQuotaUsedToday >= PREVIEW_AI_DAILY_LIMIT) {
            throw makeAppError("E_QUOTA", `Đã đạt giới hạn ${PREVIEW_AI_DAILY_LIMIT} lượt AI trong ngày.`, {
              httpStatus: 429,
              reason: "daily_quota",
            });
          }
          if (CLI_PROVIDERS.some(([p]) => p === req.provider)) {
            throw makeAppError("E_UNSUPPORTED", "Gói đăng ký chỉ dùng được trong ứng dụng desktop.");
          }
          if (!state.keys.has(req.provider)) throw makeAppError("E_NO_KEY");
          state.aiQuotaUsedToday += 1;
          const prompt = typeof req.prompt === "string" ? req.prompt : "";
          let text: string;
          if (req.actionKind === "command") {
            const at = prompt.lastIndexOf(ASK_MARKER);
            const request = (at < 0 ? prompt : prompt.slice(at + ASK_MARKER.length)).trim();
            text = request.startsWith("{")
              ? request
              : JSON.stringify({
                  reply: `(thử nghiệm) Bản web không gọi AI thật. Bạn hỏi: ${request}`,
                  actions: [],
                });
          } else {
            text = `(thử nghiệm) ${prompt}`;
          }
          return { text, provider: req.provider, model: req.model, latencyMs: 1 };
        }),
      cancel: () => run(() => true),
    },

    nvidia: {
      catalog: () => run(() => ["bottle_laboratory_a01", "book_open_a01", "airSystem_compressor_a01"]),
      listCached: () => run(() => []),
      fetch: () =>
        reject(makeAppError("E_UNSUPPORTED", "Tải mô hình NVIDIA chỉ chạy trong ứng dụng desktop.")),
      convertPicked: () => reject(makeAppError("E_UNSUPPORTED")),
    },

    account: {
      backupExport: () =>
        run(() => ({
          skipped: [],
          lessons: live().length,
          folders: state.folders.size,
          assets: state.assets.size,
          bytes: 0,
        })),
      backupRestore: () => run(() => ({ lessons: 0, folders: 0, assets: 0, rosters: 0 })),
      erasePreview: () =>
        run(() => ({
          lessons: live().length,
          trashed: state.lessons.size - live().length,
          rosterNames: state.roster.size,
          aiCards: 0,
          byokKeys: state.keys.size,
        })),
      eraseLevel1: () =>
        run(() => {
          const removedRosterNames = state.roster.size;
          state.roster.clear();
          return {
            level: 1 as const,
            removedRosterNames,
            removedLessons: 0,
            secretsCleared: 0,
            verifiedClean: true,
            leftovers: [],
          };
        }),
      eraseLevel2: (confirm) =>
        run(() => {
          if (!ERASE_WORDS.includes(confirm.normalize("NFC"))) throw makeAppError("E_INPUT");
          const result = {
            level: 2 as const,
            removedRosterNames: state.roster.size,
            removedLessons: state.lessons.size,
            secretsCleared: state.keys.size,
            verifiedClean: true,
            leftovers: [],
          };
          state = createPreviewState();
          return result;
        }),
      rosterList: (classLabel) =>
        run(() => [...state.roster.values()].filter((r) => r.classLabel === classLabel)),
      rosterAdd: (classLabel, name) =>
        run(() => {
          if (name.length === 0 || name.length > 80) throw makeAppError("E_INPUT");
          const id = previewId("r");
          state.roster.set(id, { id, classLabel, displayName: name, pickCount: 0, lastPickedMs: null });
        }),
      rosterRemove: (id) =>
        run(() => {
          state.roster.delete(id);
        }),
      rosterMarkPicked: (id) =>
        run(() => {
          const entry = state.roster.get(id);
          if (entry) state.roster.set(id, { ...entry, pickCount: entry.pickCount + 1, lastPickedMs: clock.now() });
        }),
    },

    update: {
      check: () =>
        run(() => ({
          currentVersion: APP_VERSION,
          latestVersion: APP_VERSION,
          hasUpdate: false,
          forceUpdate: false,
          minSupportedVersion: null,
          maintenanceBanner: null,
          featureFlags: { ai_enabled: true },
          platform: "web-preview",
          installKind: "manual",
          publishedAt: "2026-12-08",
          title: "Vellora 2.0",
          notes: [...BUILT_IN_WHATS_NEW],
          downloadUrl: null,
          releasePageUrl: RELEASE_PAGE_URL,
          sizeBytes: null,
          checkedAtMs: clock.now(),
        })),
      install: () =>
        run(() => ({
          version: APP_VERSION,
          savedFileName: null,
          launched: false,
          openedUrl: null,
          message: "Bạn đang dùng phiên bản Vellora mới nhất.",
        })),
      openUrl: () => run(() => undefined),
    },

    feedback: {
      submit: (input) =>
        run(() => {
          const clientId = previewId("vlf");
          const feedbackId = previewId("fb");
          state.feedbackSubmitted.push({
            clientId,
            category: input.category,
            message: input.message,
            rating: input.rating,
            includeDiagnostics: input.includeDiagnostics,
          });
          return {
            status: "sent" as const,
            feedbackId,
            clientId,
            queued: false,
            idempotent: false,
            queueSize: state.feedbackQueue.length,
            message: "Đã gửi phản hồi thành công. Cảm ơn bạn đã góp ý cho Vellora!",
          };
        }),
      listQueue: () => run(() => state.feedbackQueue.map((item) => ({ ...item }))),
      retryQueue: () =>
        run(() => {
          const sent = state.feedbackQueue.length;
          for (const item of state.feedbackQueue) {
            state.feedbackSubmitted.push({
              clientId: item.clientId,
              category: item.category,
              message: item.message,
              rating: null,
              includeDiagnostics: false,
            });
          }
          state.feedbackQueue = [];
          return { sent, remaining: 0, errors: [] };
        }),
      clearQueue: () =>
        run(() => {
          state.feedbackQueue = [];
        }),
    },

    telemetry: {
      track: (eventName, payload = {}) =>
        run(() => {
          if (!state.telemetryEnabled) return false;
          if (ONCE_ONLY_EVENTS.has(eventName) && state.telemetryEvents.some((e) => e.eventName === eventName)) {
            return false;
          }
          state.telemetryEvents.push({ eventName, payload: { ...payload }, occurredAtMs: clock.now() });
          return true;
        }),
      status: () => run(telemetryStatus),
      setEnabled: (enabled) =>
        run(() => {
          state.telemetryEnabled = enabled;
          return telemetryStatus();
        }),
      recordError: (module, code, detail) =>
        run(() => {
          const cleaned = redactDetail(detail);
          const summary = {
            timestampMs: clock.now(),
            source: "frontend_error",
            appVersion: APP_VERSION,
            platform: "macos",
            location: module === "" ? null : module,
            message: code === "" ? cleaned : `[${code}] ${cleaned}`,
          };
          state.lastCrash = summary;
          return summary;
        }),
      clearCrash: () =>
        run(() => {
          state.lastCrash = null;
        }),
    },
  };
}
