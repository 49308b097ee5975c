// The eleven ports: plain records of asynchronous operations, each bound to
// one core command. The IPC implementation and the preview backend both
// satisfy these records, so the services never know which one they use.
import type { TextPieces } from "../base/textPieces";
import type { AssetRef } from "../document/types";

export interface LessonMeta {
  id: string;
  folderId: string | null;
  title: string;
  boardMode: string;
  paperPreset: string;
  pageCount: number;
  strokeCount: number;
  assetBytes: number;
  checksumSha256: string;
  isPinned: boolean;
  isTrashed: boolean;
  trashedAtMs: number | null;
  purgeAfterMs: number | null;
  createdAtMs: number;
  updatedAtMs: number;
}

export interface Folder {
  id: string;
  parentId: string | null;
  name: string;
  depth: number;
  colorToken: string | null;
  sortOrder: number;
  updatedAtMs: number;
}

export interface LessonSaveResult {
  checksumSha256: string;
  savedAtMs: number;
  strokeCount: number;
}

export interface LessonOpenResult {
  /** The lesson's text; empty where the transport has read it into `document`. */
  json: string;
  /** The lesson's text as JSON.parse reads it, where the transport read it off the page's thread. */
  document?: unknown;
  /** The indexes of the pages `document` holds as shells (every array empty), their pages still on the way. */
  pagesToCome?: number[];
  /** Those pages whole, in that order, once they are in. */
  pagesLater?: Promise<unknown>;
  migratedFrom: number | string | null;
  recoveredFrom: string | null;
  droppedAssets: number;
}

export interface SaveVersionInfo {
  updatedAtMs: number;
  pageCount: number;
  strokeCount: number;
  sizeBytes: number;
  checksumSha256: string;
}

export interface LessonHistory {
  current: SaveVersionInfo | null;
  previous: SaveVersionInfo | null;
  hasV1Backup: boolean;
}

export type PickKind = "pdf" | "image" | "presentation" | "video" | "model3d" | "backup";
export type SaveKind = "pdf" | "png" | "backup";

export interface PickedFile {
  token: string;
  name: string;
  ext: string;
  size: number;
}

/** The files of a drop from a file manager that passed a kind's checks, and how many did not. */
export interface DroppedFiles {
  files: PickedFile[];
  refused: number;
  /** The names of the refused files: not pictures, or no files at all. */
  refusedNames: string[];
}

export type PresentationImport =
  /** `droppedPictures`: slide pictures the core's picture check refused, left out of their slides. */
  | { kind: "slides"; slides: unknown[]; droppedPictures?: number }
  | { kind: "previewPdf"; asset: AssetRef };

export interface HwCapabilities {
  platform: string;
  localEngine: string;
  supportsVietnameseLocal: boolean;
  supportsTopCandidates: boolean;
  supportsSmartScriptNative: boolean;
}

export interface HwRecognizeResult {
  text: string;
  candidates: string[];
  engine: string;
  [field: string]: unknown;
}

export type AiProvider = "gemini" | "openai" | "claude_cli" | "codex_cli" | "agy_cli";

export interface AiKeyStatus {
  provider: string;
  present: boolean;
  masked: string | null;
}

export interface AiCliStatus {
  provider: string;
  label: string;
  installed: boolean;
  path: string | null;
  loggedIn: boolean | null;
  plan: string | null;
  detail: string | null;
}

export interface AiQuotaStatus {
  usedToday: number;
  dailyLimit: number;
  rpmUsed: number;
  rpmLimit: number;
  aiEnabled: boolean;
  dayUtc: number;
  minSupportedVersion: string | null;
  maintenanceBanner: string | null;
}

export interface AiRequest {
  requestId?: string;
  provider: string;
  model: string;
  actionKind: string;
  prompt: string;
  [field: string]: unknown;
}

export interface AiAnswer {
  text: string;
  provider: string;
  model: string;
  latencyMs: number;
}

/** A notebook a backup or a restore left out, with the reason the core gave; `title` is empty when unknown. */
export interface SkippedLesson {
  id: string;
  title: string;
  reason: string;
}

export interface BackupExportSummary {
  /** The ids of the notebooks left out, in library order. */
  skipped: string[];
  lessons: number;
  folders: number;
  assets: number;
  bytes: number;
  /** The same notebooks with their titles and reasons. */
  skippedLessons?: SkippedLesson[];
}

/** How far the running backup export has come; `running` false when none runs. */
export interface BackupExportProgress {
  running: boolean;
  lessonsDone: number;
  lessonsTotal: number;
  bytes: number;
}

export interface BackupRestoreSummary {
  lessonsRestored: number;
  lessonsRenamed: number;
  foldersRestored: number;
  assetsRestored: number;
  /** Pictures of the package that the core's picture check refused, left out. */
  droppedPictures?: number;
  /** Notebooks of the package that stayed out, with their reasons. */
  skippedLessons?: SkippedLesson[];
}

export interface ErasePreview {
  lessons: number;
  trashed: number;
  rosterNames: number;
  aiCards: number;
  byokKeys: number;
}

export interface EraseResult {
  level: 1 | 2;
  removedRosterNames: number;
  removedLessons: number;
  secretsCleared: number;
  verifiedClean: boolean;
  leftovers: string[];
}

export interface RosterEntry {
  id: string;
  classLabel: string;
  displayName: string;
  pickCount: number;
  lastPickedMs: number | null;
}

export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string;
  hasUpdate: boolean;
  forceUpdate: boolean;
  minSupportedVersion: string | null;
  maintenanceBanner: string | null;
  featureFlags: Record<string, unknown>;
  platform: string;
  installKind: string;
  publishedAt: string | null;
  title: string | null;
  notes: string[];
  downloadUrl: string | null;
  releasePageUrl: string | null;
  sizeBytes: number | null;
  checkedAtMs: number;
}

export interface UpdateInstallResult {
  version: string;
  savedFileName: string | null;
  launched: boolean;
  openedUrl: string | null;
  message: string;
}

export interface FeedbackSubmitInput {
  category: "bug" | "suggestion" | "ux" | "other";
  message: string;
  rating: number | null;
  includeDiagnostics: boolean;
  screen: "board" | "home";
  appMode: string;
}

export interface FeedbackSubmitResult {
  status: "sent" | "queued";
  feedbackId: string | null;
  clientId: string;
  queued: boolean;
  idempotent: boolean;
  queueSize: number;
  message: string;
}

export interface QueuedFeedbackItem {
  clientId: string;
  category: string;
  message: string;
  attempts: number;
  lastError: string | null;
  [field: string]: unknown;
}

export interface FeedbackRetryResult {
  sent: number;
  remaining: number;
  errors: string[];
}

export interface CrashSummary {
  timestampMs: number;
  source: string;
  appVersion: string;
  platform: string;
  location: string | null;
  message: string;
}

export interface TelemetryStatus {
  enabled: boolean;
  queuedCount: number;
  sentCount: number;
  lastCrash: CrashSummary | null;
}

/** Why the data folder takes no writes; each asks for its own remedy. */
export type DataFolderProblem = "permission" | "readOnly" | "full" | "other";

/** The data folder as the core found it at start. */
export interface DataFolderState {
  path: string;
  writable: boolean;
  problem: DataFolderProblem | null;
}

export interface StoragePort {
  newId(): Promise<string>;
  /** `json` is the lesson's text, whole or (a large lesson's) in pieces. */
  save(id: string, json: string | TextPieces, folderId: string | null): Promise<LessonSaveResult>;
  open(id: string): Promise<LessonOpenResult>;
  restorePrev(id: string): Promise<string>;
  saveHistory(id: string): Promise<LessonHistory>;
  list(folderId: string | null, all: boolean): Promise<LessonMeta[]>;
  search(query: string): Promise<LessonMeta[]>;
  listFolders(): Promise<Folder[]>;
  createFolder(parentId: string | null, name: string): Promise<Folder>;
  renameFolder(id: string, name: string): Promise<void>;
  deleteFolder(id: string): Promise<void>;
  move(id: string, folderId: string | null): Promise<void>;
  pin(id: string, pinned: boolean): Promise<void>;
  trash(id: string): Promise<void>;
  untrash(id: string): Promise<void>;
  listTrash(): Promise<LessonMeta[]>;
  deleteForever(id: string): Promise<void>;
  purgeExpired(): Promise<string[]>;
  dataFolder(): Promise<DataFolderState>;
}

export interface AssetsPort {
  /** A file given as itself (a dropped one) goes to the served core as it is, unread by the page. */
  put(lessonId: string, bytes: Uint8Array | Blob, ext: string): Promise<AssetRef>;
  read(lessonId: string, ref: AssetRef): Promise<Uint8Array>;
  /** The file's first bytes (its first read part, or all of it): enough for a picture's header. */
  readHead(lessonId: string, ref: AssetRef): Promise<Uint8Array>;
}

export interface FilesPort {
  pickOpen(kind: PickKind): Promise<PickedFile | null>;
  pickSave(kind: SaveKind, defaultName: string): Promise<PickedFile | null>;
  readPicked(token: string): Promise<Uint8Array>;
  /**
   * Writes the picked file whole. The bytes are the port's from here on: a
   * file of tens of megabytes is handed on without a copy, and the caller's
   * array may be left empty.
   */
  writePicked(token: string, bytes: Uint8Array): Promise<void>;
  importPickedAsset(lessonId: string, token: string): Promise<AssetRef>;
  /** The files the window saw in the last drag from a file manager, read through the picker's checks. */
  takeDropped(kind: PickKind): Promise<DroppedFiles>;
}

export interface PresentationPort {
  importPresentation(lessonId: string, token: string): Promise<PresentationImport>;
}

export interface HandwritingPort {
  capabilities(): Promise<HwCapabilities>;
  recognize(png: Uint8Array, formula: boolean): Promise<HwRecognizeResult>;
}

export interface AiPort {
  consent(): Promise<boolean>;
  setConsent(granted: boolean): Promise<boolean>;
  keyStatus(provider: string): Promise<AiKeyStatus>;
  setKey(provider: string, key: string): Promise<AiKeyStatus>;
  deleteKey(provider: string): Promise<void>;
  cliStatus(): Promise<AiCliStatus[]>;
  quotaStatus(): Promise<AiQuotaStatus>;
  ask(req: AiRequest): Promise<AiAnswer>;
  cancel(requestId: string): Promise<boolean>;
}

export interface NvidiaPort {
  catalog(): Promise<string[]>;
  listCached(): Promise<string[]>;
  fetch(lessonId: string, assetId: string): Promise<AssetRef>;
  convertPicked(lessonId: string, token: string): Promise<AssetRef>;
}

export interface AccountPort {
  backupExport(token: string): Promise<BackupExportSummary>;
  backupExportProgress(): Promise<BackupExportProgress>;
  backupRestore(token: string): Promise<BackupRestoreSummary>;
  erasePreview(): Promise<ErasePreview>;
  eraseLevel1(): Promise<EraseResult>;
  eraseLevel2(confirm: string): Promise<EraseResult>;
  rosterList(classLabel: string): Promise<RosterEntry[]>;
  rosterAdd(classLabel: string, name: string): Promise<void>;
  rosterRemove(id: string): Promise<void>;
  rosterMarkPicked(id: string): Promise<void>;
}

/** How one call is made. */
export interface CallOptions {
  /**
   * The call's failure is an expected outcome, not a fault (the start-up
   * update check on a machine offline): the core answers its error without
   * a failed status, which the browser would log on the console.
   */
  quiet?: boolean;
}

export interface UpdatePort {
  check(feedUrl?: string | null, options?: CallOptions): Promise<UpdateCheckResult>;
  install(feedUrl?: string | null): Promise<UpdateInstallResult>;
  openUrl(url: string): Promise<void>;
  /** The newer version installed on this machine since the program started, told once; null when none. */
  installed(): Promise<{ version: string | null }>;
  /** Once the program has closed, the installed one starts in its place. */
  restart(): Promise<void>;
}

export interface FeedbackPort {
  submit(input: FeedbackSubmitInput): Promise<FeedbackSubmitResult>;
  listQueue(): Promise<QueuedFeedbackItem[]>;
  retryQueue(): Promise<FeedbackRetryResult>;
  clearQueue(): Promise<void>;
}

export interface TelemetryPort {
  track(eventName: string, payload?: Record<string, unknown>): Promise<boolean>;
  status(): Promise<TelemetryStatus>;
  setEnabled(enabled: boolean): Promise<TelemetryStatus>;
  recordError(module: string, code: string, detail: string): Promise<CrashSummary>;
  clearCrash(): Promise<void>;
}

export interface CorePorts {
  storage: StoragePort;
  assets: AssetsPort;
  files: FilesPort;
  presentation: PresentationPort;
  handwriting: HandwritingPort;
  ai: AiPort;
  nvidia: NvidiaPort;
  account: AccountPort;
  update: UpdatePort;
  feedback: FeedbackPort;
  telemetry: TelemetryPort;
}

export const PORT_KEYS = [
  "storage",
  "assets",
  "files",
  "presentation",
  "handwriting",
  "ai",
  "nvidia",
  "account",
  "update",
  "feedback",
  "telemetry",
] as const satisfies readonly (keyof CorePorts)[];
