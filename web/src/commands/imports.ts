// Imports finish after the teacher may have moved on; their results land only
// in the lesson that asked for them.
import type { BoardEngine } from "../board/engine";
import { commitInsert } from "../board/landing";
import type { ImportPatch, LessonDocument } from "../document/types";
import { useAppStore } from "../stores/app";

export type { ImportPatch };

export const SWITCHED_LESSON_TEXT = "Đã đổi sang sổ khác nên kết quả nhập không được chèn.";

const info = (text: string) => useAppStore.getState().toast("info", text);

/**
 * Imports asked while others still run: results land in the order they were
 * asked, and each one's pages follow the pages of the import asked before it,
 * so a slow PDF and a quick presentation never interleave their pages.
 */
interface ImportRun {
  tail: Promise<void>;
  running: number;
  /** The last page the earlier imports of this run inserted; new pages follow it. */
  anchorPageId: string | null;
}

const runs = new WeakMap<BoardEngine, ImportRun>();

function runOf(engine: BoardEngine): ImportRun {
  let run = runs.get(engine);
  if (!run) {
    run = { tail: Promise.resolve(), running: 0, anchorPageId: null };
    runs.set(engine, run);
  }
  return run;
}

function afterAnchor(doc: LessonDocument, anchorPageId: string | null): LessonDocument {
  const at = anchorPageId === null || doc.mode !== "paged" ? -1 : doc.pages.findIndex((p) => p.id === anchorPageId);
  return at < 0 ? doc : { ...doc, activePageIndex: at };
}

function lastNewPage(before: LessonDocument, after: LessonDocument): string | null {
  const old = new Set(before.pages.map((p) => p.id));
  const added = after.pages.filter((p) => !old.has(p.id));
  return added.length > 0 ? added[added.length - 1].id : null;
}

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
  const run = runOf(engine);
  const earlier = run.tail;
  let release!: () => void;
  run.tail = new Promise((done) => (release = done));
  run.running += 1;
  try {
    // The work itself runs at once; only the placing waits for the imports asked before.
    const outcome = await producer(lessonId).then(
      (result) => ({ result, failed: false, error: null as unknown }),
      (error: unknown) => ({ result: null, failed: true, error }),
    );
    await earlier;
    if (outcome.failed) throw outcome.error;
    const result = outcome.result;
    if (!result) return false;
    if (engine.doc.id !== lessonId) {
      info(SWITCHED_LESSON_TEXT);
      return false;
    }
    // Only pages follow the earlier import's pages; anything else lands on the page shown.
    const anchored = afterAnchor(engine.doc, run.anchorPageId);
    let next = result.apply(anchored);
    let added = lastNewPage(anchored, next);
    if (added === null && anchored !== engine.doc) {
      next = result.apply(engine.doc);
      added = lastNewPage(engine.doc, next);
    }
    if (atPointer) engine.commit(next);
    else commitInsert(engine, next);
    run.anchorPageId = added ?? run.anchorPageId;
    if (result.notice) info(result.notice);
    return true;
  } finally {
    run.running -= 1;
    if (run.running === 0) run.anchorPageId = null;
    release();
  }
}
