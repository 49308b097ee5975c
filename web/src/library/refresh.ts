import type { Folder, LessonMeta } from "../ports/types";
import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";

/** The lists the home screen shows. */
export interface LibraryLists {
  lessons: LessonMeta[];
  folders: Folder[];
  trash: LessonMeta[];
}

// Refreshes overlap (an action's and a landed save's); the answers may come
// back in any order, and an older one must not overwrite a newer one.
let refreshesStarted = 0;
let newestStored = 0;

/** Reads the lists anew, or takes those already asked for (`asked`) when given. */
export async function refreshLibrary(services: Pick<Services, "lessons">, asked?: Promise<LibraryLists>): Promise<void> {
  const { lessons } = services;
  const mine = ++refreshesStarted;
  const lists =
    asked ??
    Promise.all([lessons.list(null, true), lessons.folders(), lessons.listTrash()]).then(([all, folders, trash]) => ({
      lessons: all,
      folders,
      trash,
    }));
  const answered = await lists;
  if (mine < newestStored) return;
  newestStored = mine;
  useAppStore.getState().setLibrary(answered);
}
