// Imports finish after the teacher may have moved on; their results land only
// in the lesson that asked for them.
import type { BoardEngine } from "../board/engine";
import { commitInsert } from "../board/landing";
import type { ImportPatch } from "../document/types";
import { useAppStore } from "../stores/app";

export type { ImportPatch };

export const SWITCHED_LESSON_TEXT = "Đã đổi sang sổ khác nên kết quả nhập không được chèn.";

const info = (text: string) => useAppStore.getState().toast("info", text);

/**
 * Runs an import and applies its result only to the lesson that asked for it;
 * a result that arrives after the teacher switched lessons is dropped. What it
 * adds lands clear of the page's items, unless the teacher's pointer chose the
 * place (`atPointer`).
 */
export async function applyImportResult(
  engine: BoardEngine,
  producer: (lessonId: string) => Promise<ImportPatch | null | undefined>,
  { atPointer = false }: { atPointer?: boolean } = {},
): Promise<boolean> {
  const lessonId = engine.doc.id;
  const result = await producer(lessonId);
  if (!result) return false;
  if (engine.doc.id !== lessonId) {
    info(SWITCHED_LESSON_TEXT);
    return false;
  }
  const next = result.apply(engine.doc);
  if (atPointer) engine.commit(next);
  else commitInsert(engine, next);
  if (result.notice) info(result.notice);
  return true;
}
