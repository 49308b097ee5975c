import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";

// Refreshes overlap (an action's and a landed save's); the answers may come
// back in any order, and an older one must not overwrite a newer one.
let refreshesStarted = 0;
let newestStored = 0;

export async function refreshLibrary(services: Pick<Services, "lessons">): Promise<void> {
  const { lessons } = services;
  const mine = ++refreshesStarted;
  const [all, folders, trash] = await Promise.all([lessons.list(null, true), lessons.folders(), lessons.listTrash()]);
  if (mine < newestStored) return;
  newestStored = mine;
  useAppStore.getState().setLibrary({ lessons: all, folders, trash });
}
