// A lesson shown before all of its pages have arrived. The core sends the
// pages the board needs first whole and the others as shells (each member
// in place, every array empty); the shells carry a mark that names where
// their whole page will come from. The mark is a symbol key: object spread
// keeps it through edits, and JSON never writes it, so a shell can never
// reach the disk as a page; every save first puts the whole pages back
// (withLaterPages), waiting for them when they are still on their way.
//
// Putting a page back keeps what the teacher did meanwhile: the shell's own
// members win, and whatever its arrays gained (a stroke drawn on the empty
// page before its ink arrived) goes on top of the page's own items.
import type { LessonDocument, Page } from "./types";

/** Where a lesson's later pages come from: their promise, and the pages once they are in. */
export interface LaterPages {
  readonly promise: Promise<Page[]>;
  pages: Page[] | null;
}

interface LaterMark {
  source: LaterPages;
  index: number; // the page's place among the source's pages
}

const LATER: unique symbol = Symbol("page still on its way");

type Marked = Page & { [LATER]?: LaterMark };

/** The source of pages that `promise` gives, its pages kept once they are in. */
export function laterPages(promise: Promise<Page[]>): LaterPages {
  const source: { promise: Promise<Page[]>; pages: Page[] | null } = { promise, pages: null };
  source.promise = promise.then((pages) => (source.pages = pages));
  // A failure is met by each save that waits for these pages; none goes unheard here.
  source.promise.catch(() => undefined);
  return source;
}

/** `doc` with the pages at `indexes` marked as shells of `source`'s pages, in order. */
export function markLaterPages(doc: LessonDocument, indexes: readonly number[], source: LaterPages): LessonDocument {
  const pages = [...doc.pages];
  indexes.forEach((at, index) => {
    if (pages[at]) pages[at] = { ...pages[at], [LATER]: { source, index } } as Marked;
  });
  return { ...doc, pages };
}

/** Whether some page of `doc` still stands as a shell. */
export function hasLaterPages(doc: LessonDocument): boolean {
  return doc.pages.some((p) => (p as Marked)[LATER] !== undefined);
}

/** Whether this page is a shell whose whole page has not arrived yet. */
export function isPageToCome(page: Page): boolean {
  const mark = (page as Marked)[LATER];
  return mark !== undefined && mark.source.pages === null;
}

// The whole page with what the teacher did to its shell.
function joined(whole: Page, shell: Page): Page {
  const edited = shell as unknown as Record<string, unknown>;
  const own = whole as unknown as Record<string, unknown>;
  let same = true;
  for (const key of Object.keys(edited)) {
    const mine = edited[key];
    if (Array.isArray(mine) ? mine.length > 0 || !Array.isArray(own[key]) : mine !== own[key]) same = false;
  }
  if (same) return whole;
  const out: Record<string, unknown> = { ...own };
  for (const key of Object.keys(edited)) {
    const mine = edited[key];
    const theirs = own[key];
    out[key] = Array.isArray(mine) && Array.isArray(theirs) ? [...theirs, ...mine] : mine;
  }
  return out as unknown as Page;
}

// The page put back where its whole page is in; as it is otherwise.
function pageBack(page: Page): Page {
  const mark = (page as Marked)[LATER];
  const whole = mark?.source.pages?.[mark.index];
  if (!mark || !mark.source.pages) return page;
  if (!whole) throw new RangeError("a page to come never came");
  // Object spread copies symbol keys: the mark is left out by hand.
  const shell = { ...page } as Marked;
  delete shell[LATER];
  return joined(whole, shell);
}

/** `doc` with every shell whose page has arrived put back; `doc` itself when none has. */
export function putArrivedPages(doc: LessonDocument): LessonDocument {
  let changed = false;
  const pages = doc.pages.map((p) => {
    const back = pageBack(p);
    if (back !== p) changed = true;
    return back;
  });
  return changed ? { ...doc, pages } : doc;
}

/** `doc` whole: its shells put back once their pages are in; rejects when they cannot come. */
export async function withLaterPages(doc: LessonDocument): Promise<LessonDocument> {
  const sources = new Set<LaterPages>();
  for (const p of doc.pages) {
    const mark = (p as Marked)[LATER];
    if (mark) sources.add(mark.source);
  }
  for (const source of sources) await source.promise;
  return putArrivedPages(doc);
}
