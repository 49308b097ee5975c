// The teacher's whole local data: the library backup package, erasure and
// the class rosters. File pickers stand in front of the backup commands and
// the typed word in front of the level-2 erasure; the core checks again.
import { makeAppError } from "../errors/appError";
import { startJob } from "../stores/jobs";
import { droppedPicturesText } from "./io";
import type {
  AccountPort,
  BackupExportProgress,
  BackupExportSummary,
  BackupRestoreSummary,
  ErasePreview,
  EraseResult,
  FilesPort,
  LessonMeta,
  RosterEntry,
} from "../ports/types";

export const ERASE_WORDS = ["XOÁ", "XÓA"] as const;

/** The class whose roster the name picker calls from. */
export const PICKER_CLASS_LABEL = "Lớp mặc định";

/** The running backup's job, as the teacher reads it. */
export const BACKUP_JOB_LABEL = "Đang ghi bản sao lưu";
const BACKUP_WRITES = "Bản sao lưu vẫn đang được ghi";

/** "12/40 sổ (30%)": the lessons written so far; empty before the first answer tells how many. */
export function backupProgressText(progress: Pick<BackupExportProgress, "lessonsDone" | "lessonsTotal">): string {
  const { lessonsDone: done, lessonsTotal: total } = progress;
  if (total <= 0) return "";
  return `${done}/${total} sổ (${Math.floor((100 * Math.min(done, total)) / total)}%)`;
}

export interface AccountService {
  /**
   * Asks where, then writes the package. While it is written a job shows it,
   * and the close question names it, whichever road started it.
   */
  exportBackup(defaultName: string): Promise<BackupExportSummary | null>;
  exportProgress(): Promise<BackupExportProgress>;
  restoreBackup(): Promise<BackupRestoreSummary | null>;
  erasePreview(): Promise<ErasePreview>;
  eraseLevel1(): Promise<EraseResult>;
  eraseLevel2(typed: string): Promise<EraseResult>;
  rosterList(classLabel: string): Promise<RosterEntry[]>;
  rosterAdd(classLabel: string, name: string): Promise<void>;
  rosterRemove(id: string): Promise<void>;
  rosterMarkPicked(id: string): Promise<void>;
  /**
   * Calls `listener` whenever an erasure has run, whether or not it finished:
   * whatever shows roster names reads them again. Returns the unsubscribe.
   */
  onRosterErased(listener: () => void): () => void;
}

/** True when the typed text is the erase word, whichever way its accent was typed. */
export function confirmsErase(typed: string): boolean {
  const text = typed.trim().normalize("NFC");
  return ERASE_WORDS.some((word) => word.normalize("NFC") === text);
}

/** How many skipped notebooks a backup's toast names before it only counts the rest. */
export const NAMED_SKIPPED = 3;

/**
 * The first skipped notebooks by title (by id where none is known), each with
 * the reason the core gave where it gave one, then how many more.
 */
function namedSkipped(skipped: readonly { id: string; title: string; reason?: string }[]): string {
  const named = skipped.slice(0, NAMED_SKIPPED);
  const withReasons = named.some((lesson) => lesson.reason);
  const names = named.map(({ id, title, reason }) => `“${title || id}”` + (reason ? `: ${reason}` : ""));
  const rest = skipped.length - named.length;
  // A reason may hold commas of its own.
  return names.join(withReasons ? "; " : ", ") + (rest > 0 ? ` và ${rest} sổ khác` : "");
}

/**
 * What a finished backup tells the teacher, whichever road started it.
 * Notebooks left out (unreadable, or such as a restore would refuse) are not
 * in the package, so that case is an error even though it was written, and
 * it names them (by their library title where the library knows it) with
 * the core's reason, and warns against erasing.
 */
export function backupToast(
  summary: Pick<BackupExportSummary, "skipped" | "skippedLessons" | "lessons" | "folders">,
  library: readonly Pick<LessonMeta, "id" | "title">[],
  warnBeforeErase: boolean,
): { kind: "ok" | "error"; text: string } {
  const done = `Đã sao lưu ${summary.lessons} sổ, ${summary.folders} thư mục.`;
  const { skipped } = summary;
  if (skipped.length === 0) return { kind: "ok", text: done };
  const titles = new Map(library.map((l) => [l.id, l.title]));
  const reasons = new Map((summary.skippedLessons ?? []).map((l) => [l.id, l]));
  const names = namedSkipped(
    skipped.map((id) => ({ id, title: titles.get(id) || reasons.get(id)?.title || "", reason: reasons.get(id)?.reason })),
  );
  const tail = warnBeforeErase ? ": chưa nên xoá dữ liệu." : ".";
  return { kind: "error", text: `${done} Bỏ qua ${skipped.length} sổ hỏng không đọc được (${names})${tail}` };
}

export function restoreToast(summary: Pick<BackupRestoreSummary, "lessonsRestored" | "lessonsRenamed">): string {
  const renamed = summary.lessonsRenamed > 0 ? ` (${summary.lessonsRenamed} sổ trùng được đổi tên)` : "";
  return `Đã khôi phục ${summary.lessonsRestored} sổ${renamed}.`;
}

/**
 * A finished restore's toast: `done` says what came back. Notebooks of the
 * package that stayed out make it an error that names them and why; pictures
 * that stayed out are told.
 */
export function restoreResultToast(
  done: string,
  summary: Pick<BackupRestoreSummary, "skippedLessons" | "droppedPictures">,
): { kind: "ok" | "info" | "error"; text: string } {
  const skipped = summary.skippedLessons ?? [];
  const dropped = summary.droppedPictures ?? 0;
  const told = dropped > 0 ? `${done} ${droppedPicturesText(dropped)}` : done;
  if (skipped.length === 0) return { kind: dropped > 0 ? "info" : "ok", text: told };
  return { kind: "error", text: `${told} Bỏ qua ${skipped.length} sổ không khôi phục được (${namedSkipped(skipped)}).` };
}

/** "Vellora-YYYY-MM-DD.vellorabackup" for the given moment, in UTC. */
export function backupFileName(nowMs: number): string {
  return `Vellora-${new Date(nowMs).toISOString().slice(0, 10)}.vellorabackup`;
}

export function createAccountService(account: AccountPort, files: Pick<FilesPort, "pickOpen" | "pickSave">): AccountService {
  const erasedListeners = new Set<() => void>();
  // Even a failed erasure may have removed some names before it stopped.
  const thenTellErased = async (erasing: Promise<EraseResult>) => {
    try {
      return await erasing;
    } finally {
      for (const listener of [...erasedListeners]) listener();
    }
  };
  return {
    exportBackup: async (defaultName) => {
      const picked = await files.pickSave("backup", defaultName);
      if (!picked) return null;
      const job = startJob(BACKUP_JOB_LABEL, false, BACKUP_WRITES);
      try {
        return await account.backupExport(picked.token);
      } finally {
        job.finish();
      }
    },
    exportProgress: () => account.backupExportProgress(),
    restoreBackup: async () => {
      const picked = await files.pickOpen("backup");
      return picked ? account.backupRestore(picked.token) : null;
    },
    erasePreview: () => account.erasePreview(),
    eraseLevel1: () => thenTellErased(account.eraseLevel1()),
    eraseLevel2: async (typed) => {
      if (!confirmsErase(typed)) throw makeAppError("E_INPUT", "Hãy gõ đúng chữ XOÁ để xác nhận.");
      return thenTellErased(account.eraseLevel2(typed.trim()));
    },
    rosterList: (classLabel) => account.rosterList(classLabel),
    rosterAdd: (classLabel, name) => account.rosterAdd(classLabel, name.trim()),
    rosterRemove: (id) => account.rosterRemove(id),
    rosterMarkPicked: (id) => account.rosterMarkPicked(id),
    onRosterErased: (listener) => {
      erasedListeners.add(listener);
      return () => {
        erasedListeners.delete(listener);
      };
    },
  };
}
