import { describe, expect, it } from "vitest";
import { buildLesson, buildPage } from "./build";
import { createIdMaker } from "./ids";
import {
  activePage,
  addElement,
  deletePage,
  goToPage,
  insertPageAfterActive,
  patchElement,
  removeElements,
} from "./edit";
import type { LessonDocument, Stroke } from "./types";

const makeId = createIdMaker({ now: () => 0, random: () => 0 });
const stroke = (id: string): Stroke => ({
  id,
  tool: "pen",
  color: "#000",
  width: 2,
  layer: "base",
  bbox: [0, 0, 1, 1],
  points: [0, 0, 0.5],
});

function lesson(pages = 1, over: Partial<LessonDocument> = {}): LessonDocument {
  const doc = buildLesson("les_a", "A", "white", 0, undefined, makeId);
  const list = Array.from({ length: pages }, (_, i) => buildPage(`Trang ${i + 1}`, "white", "pg", makeId));
  return { ...doc, pages: list, ...over };
}

describe("element edits", () => {
  it("add, patch and remove touch only the shown page and share the rest", () => {
    const doc = lesson(3, { activePageIndex: 1 });
    const added = addElement(doc, "strokes", stroke("a"));
    expect(added.pages[1].strokes.map((s) => s.id)).toEqual(["a"]);
    expect(added.pages[0]).toBe(doc.pages[0]);
    expect(added.pages[2]).toBe(doc.pages[2]);
    expect(added.infiniteBoard).toBe(doc.infiniteBoard);
    expect(doc.pages[1].strokes).toEqual([]);

    const patched = patchElement(added, "strokes", "a", { color: "#f00" });
    expect(patched.pages[1].strokes[0]).toEqual({ ...stroke("a"), color: "#f00" });
    expect(removeElements(patched, "strokes", new Set(["a"])).pages[1].strokes).toEqual([]);
  });

  it("adds to the infinite board in infinite mode", () => {
    const doc = lesson(2, { mode: "infinite" });
    const added = addElement(doc, "strokes", stroke("a"));
    expect(activePage(added).strokes).toHaveLength(1);
    expect(added.pages).toBe(doc.pages);
  });

  it("edits the first page when the active index holds no page", () => {
    const doc = lesson(2, { activePageIndex: 7 });
    expect(activePage(doc)).toBe(doc.pages[0]);
    const added = addElement(doc, "strokes", stroke("a"));
    expect(added.pages.map((p) => p.strokes.length)).toEqual([1, 0]);
  });

  it.each([
    ["patching an id not on the shown page", (d: LessonDocument) => patchElement(d, "strokes", "zz", { color: "#fff" })],
    ["removing an empty set", (d: LessonDocument) => removeElements(d, "strokes", new Set())],
    ["removing ids none of which is present", (d: LessonDocument) => removeElements(d, "strokes", new Set(["zz"]))],
  ])("%s gives back the same document", (_name, edit) => {
    const doc = addElement(lesson(), "strokes", stroke("a"));
    expect(edit(doc)).toBe(doc);
  });
});

describe("page edits", () => {
  it("inserts after the active page and shows it, leaving infinite mode", () => {
    const doc = lesson(3, { activePageIndex: 1, mode: "infinite" });
    const page = buildPage("Mới", "white", "pg", makeId);
    const next = insertPageAfterActive(doc, page);
    expect(next.pages.map((p) => p.name)).toEqual(["Trang 1", "Trang 2", "Mới", "Trang 3"]);
    expect(next.activePageIndex).toBe(2);
    expect(next.mode).toBe("paged");
  });

  it.each([
    [99, "paged", 1, 3],
    [-4, "paged", 1, 0],
    [2, "infinite", 2, 2],
  ] as const)("goToPage(%i) from %s page %i shows page %i", (index, mode, from, expected) => {
    const doc = lesson(4, { activePageIndex: from, mode });
    const next = goToPage(doc, index);
    expect(next.activePageIndex).toBe(expected);
    expect(next.mode).toBe("paged");
  });

  it("goToPage to the shown page in paged mode changes nothing", () => {
    const doc = lesson(4, { activePageIndex: 2 });
    expect(goToPage(doc, 2)).toBe(doc);
  });

  it.each([
    ["the only page", 1, 0, 0, null],
    ["the shown last page of three", 3, 2, 2, 1],
    ["the shown middle page", 3, 1, 1, 1],
    ["a page before the shown one", 3, 2, 0, 1],
  ])("deleting %s", (_name, count, shown, index, expectedIndex) => {
    const doc = lesson(count, { activePageIndex: shown });
    const next = deletePage(doc, index);
    if (expectedIndex === null) {
      expect(next).toBe(doc);
      return;
    }
    expect(next.pages).toHaveLength(count - 1);
    expect(next.activePageIndex).toBe(expectedIndex);
  });
});
