// The teacher's whole local data: the library backup package, erasure and
// the class rosters. File pickers stand in front of the backup commands and
// the typed word in front of the level-2 erasure; the core checks again.
import { makeAppError } from "../errors/appError";
import type {
  AccountPort,
  BackupExportSummary,
  BackupRestoreSummary,
  ErasePreview,
  EraseResult,
  FilesPort,
  RosterEntry,
} from "../ports/types";

export const ERASE_WORDS = ["XOÁ", "XÓA"] as const;

export interface AccountService {
  exportBackup(defaultName: string): Promise<BackupExportSummary | null>;
  restoreBackup(): Promise<BackupRestoreSummary | null>;
  erasePreview(): Promise<ErasePreview>;
  eraseLevel1(): Promise<EraseResult>;
  eraseLevel2(typed: string): Promise<EraseResult>;
  rosterList(classLabel: string): Promise<RosterEntry[]>;
  rosterAdd(classLabel: string, name: string): Promise<void>;
  rosterRemove(id: string): Promise<void>;
  rosterMarkPicked(id: string): Promise<void>;
}

/** True when the typed text is the erase word, whichever way its accent was typed. */
export function confirmsErase(typed: string): boolean {
  const text = typed.trim().normalize("NFC");
  return ERASE_WORDS.some((word) => word.normalize("NFC") === text);
}

/** "Vellora-YYYY-MM-DD.vellorabackup" for the given moment, in UTC. */
export function backupFileName(nowMs: number): string {
  return `Vellora-${new Date(nowMs).toISOString().slice(0, 10)}.vellorabackup`;
}

export function createAccountService(account: AccountPort, files: Pick<FilesPort, "pickOpen" | "pickSave">): AccountService {
  return {
    exportBackup: async (defaultName) => {
      const picked = await files.pickSave("backup", defaultName);
      return picked ? account.backupExport(picked.token) : null;
    },
    restoreBackup: async () => {
      const picked = await files.pickOpen("backup");
      return picked ? account.backupRestore(picked.token) : null;
    },
    erasePreview: () => account.erasePreview(),
    eraseLevel1: () => account.eraseLevel1(),
    eraseLevel2: async (typed) => {
      if (!confirmsErase(typed)) throw makeAppError("E_INPUT", "Hãy gõ đúng chữ XOÁ để xác nhận.");
      return account.eraseLevel2(typed.trim());
    },
    rosterList: (classLabel) => account.rosterList(classLabel),
    rosterAdd: (classLabel, name) => account.rosterAdd(classLabel, name.trim()),
    rosterRemove: (id) => account.rosterRemove(id),
    rosterMarkPicked: (id) => account.rosterMarkPicked(id),
  };
}

/**
 * The core does not answer the backup, erasure and roster commands yet; until
 * it does, each operation says so plainly instead of failing as an I/O error.
 */
export const unsupportedAccountPort: AccountPort = {
  backupExport: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  backupRestore: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  erasePreview: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  eraseLevel1: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  eraseLevel2: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  rosterList: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  rosterAdd: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  rosterRemove: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  rosterMarkPicked: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
};

/**
 * Stands in front of the backup commands while the core lacks them, so the
 * teacher is told before a dialog asks for a file that cannot be used yet.
 */
export const unsupportedBackupPickers: Pick<FilesPort, "pickOpen" | "pickSave"> = {
  pickOpen: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
  pickSave: () => Promise.reject(makeAppError("E_UNSUPPORTED")),
};
