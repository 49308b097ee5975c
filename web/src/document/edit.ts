// Pure edits of a lesson. None modifies its input; an edit that changes
// nothing hands back the very same document, which is how the undo history
// knows not to record a step.
import type { LessonDocument, Page } from "./types";

export { newId } from "./ids";

/** The names of the page's element arrays. */
export type ElementArrayName =
  | "strokes"
  | "shapes"
  | "texts"
  | "beautifiedItems"
  | "images"
  | "threeDItems"
  | "webVideos"
  | "geometry"
  | "graphs"
  | "varTables"
  | "calculators";

type ElementOf<K extends ElementArrayName> = Page[K][number];

export function activePage(doc: LessonDocument): Page {
  if (doc.mode === "infinite") return doc.infiniteBoard;
  return doc.pages[doc.activePageIndex] ?? doc.pages[0];
}

export function updateActivePage(doc: LessonDocument, fn: (page: Page) => Page): LessonDocument {
  if (doc.mode === "infinite") {
    const next = fn(doc.infiniteBoard);
    return next === doc.infiniteBoard ? doc : { ...doc, infiniteBoard: next };
  }
  const index = doc.activePageIndex;
  const shown = activePage(doc);
  const next = fn(shown);
  if (next === shown) return doc;
  const pages = doc.pages.slice();
  // An index that holds no page shows the first one; that is the page replaced.
  pages[doc.pages[index] ? index : 0] = next;
  return { ...doc, pages };
}

export function addElement<K extends ElementArrayName>(
  doc: LessonDocument,
  name: K,
  element: ElementOf<K>,
): LessonDocument {
  return updateActivePage(doc, (page) => ({ ...page, [name]: [...page[name], element] }));
}

export function patchElement<K extends ElementArrayName>(
  doc: LessonDocument,
  name: K,
  id: string,
  patch: Partial<ElementOf<K>>,
): LessonDocument {
  return updateActivePage(doc, (page) => {
    const list = page[name] as { id: string }[];
    const at = list.findIndex((el) => el.id === id);
    if (at < 0) return page;
    const copy = list.slice();
    copy[at] = { ...list[at], ...patch };
    return { ...page, [name]: copy };
  });
}

export function removeElements(doc: LessonDocument, name: ElementArrayName, ids: ReadonlySet<string>): LessonDocument {
  if (ids.size === 0) return doc;
  return updateActivePage(doc, (page) => {
    const list = page[name] as { id: string }[];
    const kept = list.filter((el) => !ids.has(el.id));
    return kept.length === list.length ? page : { ...page, [name]: kept };
  });
}

export function insertPageAfterActive(doc: LessonDocument, page: Page): LessonDocument {
  const at = doc.activePageIndex;
  const pages = [...doc.pages.slice(0, at + 1), page, ...doc.pages.slice(at + 1)];
  return { ...doc, mode: "paged", pages, activePageIndex: at + 1 };
}

export function goToPage(doc: LessonDocument, index: number): LessonDocument {
  const clamped = Math.max(0, Math.min(index, doc.pages.length - 1));
  if (clamped === doc.activePageIndex && doc.mode === "paged") return doc;
  return { ...doc, mode: "paged", activePageIndex: clamped };
}

export function deletePage(doc: LessonDocument, index: number): LessonDocument {
  if (doc.pages.length <= 1) return doc;
  const pages = doc.pages.filter((_, i) => i !== index);
  if (pages.length === doc.pages.length) return doc;
  return { ...doc, pages, activePageIndex: Math.min(doc.activePageIndex, pages.length - 1) };
}
