import type { Folder, LessonMeta } from "../ports/types";

/** The lists the home screen shows. */
export interface LibraryLists {
  lessons: LessonMeta[];
  folders: Folder[];
  trash: LessonMeta[];
}

/** The questions that read the home screen's lists, as the lesson service or the storage port asks them. */
export interface ListQuestions {
  list(folderId: string | null, all: boolean): Promise<LessonMeta[]>;
  folders(): Promise<Folder[]>;
  listTrash(): Promise<LessonMeta[]>;
}

/**
 * Reads the home screen's lists together. Kept free of the store so the
 * entry script can ask before the app's module arrives.
 */
export async function readLibraryLists(ask: ListQuestions): Promise<LibraryLists> {
  const [lessons, folders, trash] = await Promise.all([ask.list(null, true), ask.folders(), ask.listTrash()]);
  return { lessons, folders, trash };
}
