// Backups, erasing and the class roster of the preview.
import { makeAppError } from "../errors/appError";
import type { AccountPort } from "../ports/types";
import { liveLessons, run, type PreviewContext } from "./context";
import { createPreviewState } from "./state";

const ERASE_WORDS = ["XOÁ", "XÓA"].map((w) => w.normalize("NFC"));

export function previewAccountPort(ctx: PreviewContext): AccountPort {
  return {
    backupExport: () =>
      run(() => ({
        skipped: [],
        lessons: liveLessons(ctx.state).length,
        folders: ctx.state.folders.size,
        assets: ctx.state.assets.size,
        bytes: 0,
      })),
    // The preview writes its package at once: nothing is ever under way.
    backupExportProgress: () => run(() => ({ running: false, lessonsDone: 0, lessonsTotal: 0, bytes: 0 })),
    backupRestore: () => run(() => ({ lessonsRestored: 0, lessonsRenamed: 0, foldersRestored: 0, assetsRestored: 0 })),
    erasePreview: () =>
      run(() => ({
        lessons: liveLessons(ctx.state).length,
        trashed: ctx.state.lessons.size - liveLessons(ctx.state).length,
        rosterNames: ctx.state.roster.size,
        aiCards: 0,
        byokKeys: ctx.state.keys.size,
      })),
    eraseLevel1: () =>
      run(() => {
        const removedRosterNames = ctx.state.roster.size;
        ctx.state.roster.clear();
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
          removedRosterNames: ctx.state.roster.size,
          removedLessons: ctx.state.lessons.size,
          secretsCleared: ctx.state.keys.size,
          verifiedClean: true,
          leftovers: [],
        };
        ctx.state = createPreviewState();
        return result;
      }),
    rosterList: (classLabel) =>
      run(() => [...ctx.state.roster.values()].filter((r) => r.classLabel === classLabel)),
    rosterAdd: (classLabel, name) =>
      run(() => {
        if (name.length === 0 || name.length > 80) throw makeAppError("E_INPUT");
        const id = ctx.previewId("r");
        ctx.state.roster.set(id, { id, classLabel, displayName: name, pickCount: 0, lastPickedMs: null });
      }),
    rosterRemove: (id) =>
      run(() => {
        ctx.state.roster.delete(id);
      }),
    rosterMarkPicked: (id) =>
      run(() => {
        const entry = ctx.state.roster.get(id);
        if (entry) ctx.state.roster.set(id, { ...entry, pickCount: entry.pickCount + 1, lastPickedMs: ctx.clock.now() });
      }),
  };
}
