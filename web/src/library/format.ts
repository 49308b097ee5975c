// Small pieces of text shared by the library views.
import type { Folder, LessonMeta } from "../ports/types";

export const DAY_MS = 86_400_000;
export const TRASH_KEEP_DAYS = 30;
export const MAX_FOLDER_DEPTH = 4;

/** A folder's name indented by its depth: "— " once per level below the top. */
export function folderLabel(folder: Pick<Folder, "name" | "depth">): string {
  return "— ".repeat(Math.max(0, folder.depth - 1)) + folder.name;
}

/** Whole days a trashed notebook has left; a notebook without a purge time keeps the full period. */
export function daysLeft(lesson: Pick<LessonMeta, "purgeAfterMs">, nowMs: number): number {
  if (lesson.purgeAfterMs === null) return TRASH_KEEP_DAYS;
  return Math.max(0, Math.ceil((lesson.purgeAfterMs - nowMs) / DAY_MS));
}

/** Library dates read day/month/year whatever the interface language. */
export function libraryDate(ms: number): string {
  return new Date(ms).toLocaleDateString("vi-VN");
}

/** The notebooks of the chosen folder (all of them when none is chosen), in store order. */
export function lessonsInFolder(lessons: readonly LessonMeta[], folderId: string | null): LessonMeta[] {
  return folderId === null ? [...lessons] : lessons.filter((l) => l.folderId === folderId);
}
