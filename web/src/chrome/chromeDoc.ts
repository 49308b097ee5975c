import type { LessonDocument } from "../document/types";
import { useServices } from "../services/ServicesContext";
import { useBoardStore } from "../stores/board";

/**
 * The lesson the chrome shows: the open one, or while none is, the engine's
 * stand-in page, so that the chrome can be mounted (unseen) before a
 * notebook opens and only has to take the notebook's figures when it does.
 */
export function useChromeDoc(): LessonDocument {
  const { engine } = useServices();
  return useBoardStore((s) => s.doc) ?? engine.doc;
}
