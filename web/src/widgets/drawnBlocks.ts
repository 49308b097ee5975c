// A block placed before blocks stored the size they are drawn at (an older
// notebook's formula) is stored at that size once its page is shown, again
// whenever the shown page's blocks change (a step undone or a previous save
// restored brings old boxes back), and again once the fonts it is drawn in
// have arrived: a size measured in the fallback face is not the board's.
// What is found is no edit of the teacher's: the engine keeps it in the
// lesson and its undo steps, and it is written with the teacher's next change.
import { drawnBlockSize, misdrawnBlocks, type BlockSizer } from "../board/blockSize";
import type { BoardEngine } from "../board/engine";
import { activePage } from "../document/edit";
import { PLACEHOLDER_ID, type BeautifiedItem, type LessonDocument } from "../document/types";

/** Where the lesson on the board is published (the board store). */
export interface ShownLesson {
  getState(): { doc: LessonDocument | null };
  subscribe(listener: () => void): () => void;
}

/**
 * Keeps the shown page's blocks stored at the size `measure` finds them
 * drawn at, from now until the returned stop is called. `fonts` tells when
 * fonts have arrived (the document's font set), where there is one.
 */
export function keepBlocksDrawn(
  engine: Pick<BoardEngine, "doc" | "keepDrawn">,
  shown: ShownLesson,
  fonts: EventTarget | null,
  measure: BlockSizer = drawnBlockSize,
): () => void {
  const drawnAsStored = new Set<string>();
  let looked: readonly BeautifiedItem[] | null = null;
  let queued = false;
  let live = true;

  const keep = () => {
    if (!live || engine.doc.id === PLACEHOLDER_ID) return;
    const change = misdrawnBlocks(engine.doc, drawnAsStored, measure);
    if (change) engine.keepDrawn(change);
  };
  // The store is told of a change from inside the engine's own report of it:
  // the measure waits until that report (and the save it schedules) is done.
  const look = () => {
    const doc = shown.getState().doc;
    if (!doc || doc.id === PLACEHOLDER_ID) return;
    const blocks = activePage(doc).beautifiedItems;
    if (blocks === looked || queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      const now = shown.getState().doc;
      looked = now ? activePage(now).beautifiedItems : null;
      keep();
    });
  };
  const fontsArrived = () => {
    drawnAsStored.clear();
    keep();
  };

  const unsubscribe = shown.subscribe(look);
  fonts?.addEventListener("loadingdone", fontsArrived);
  look();
  return () => {
    live = false;
    unsubscribe();
    fonts?.removeEventListener("loadingdone", fontsArrived);
  };
}
