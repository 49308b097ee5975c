import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";
import { readLibraryLists, type LibraryLists } from "./lists";

// Refreshes overlap (an action's and a landed save's); the answers may come
// back in any order, and an older one must not overwrite a newer one.
let refreshesStarted = 0;
let newestStored = 0;

/** Reads the lists anew, or takes those already asked for (`asked`) when given. */
export async function refreshLibrary(services: Pick<Services, "lessons">, asked?: Promise<LibraryLists>): Promise<void> {
  const mine = ++refreshesStarted;
  const answered = await (asked ?? readLibraryLists(services.lessons));
  if (mine < newestStored) return;
  newestStored = mine;
  useAppStore.getState().setLibrary(answered);
}
