import { describe, expect, it } from "vitest";
import { buildLesson } from "./build";
import { UndoHistory } from "./history";
import type { LessonDocument } from "./types";

const doc = (title: string): LessonDocument => buildLesson("les_a", title, "white", 0);

describe("undo history", () => {
  it("keeps the newest 50 steps", () => {
    const docs = Array.from({ length: 52 }, (_, i) => doc(`v${i}`));
    const h = new UndoHistory(docs[0]);
    for (let i = 1; i <= 51; i++) h.commit(docs[i]);
    expect(h.undoStack).toHaveLength(50);
    let last: LessonDocument | null = null;
    while (h.canUndo) last = h.undo();
    expect(last).toBe(docs[1]);
  });

  it("records nothing for the same object", () => {
    const h = new UndoHistory(doc("a"));
    expect(h.commit(h.current)).toBe(false);
    expect(h.canUndo).toBe(false);
  });

  it("undoes and redoes, and a new edit empties the redo stack", () => {
    const [a, b, c] = [doc("a"), doc("b"), doc("c")];
    const h = new UndoHistory(a);
    h.commit(b);
    expect(h.undo()).toBe(a);
    expect(h.canRedo).toBe(true);
    expect(h.redo()).toBe(b);
    h.undo();
    h.commit(c);
    expect(h.canRedo).toBe(false);
    expect(h.redo()).toBeNull();
  });

  it("turns a gesture into one step and blocks undo while it is open", () => {
    const [a, b, c, d] = [doc("a"), doc("b"), doc("c"), doc("d")];
    const h = new UndoHistory(a);
    h.beginTransaction("move");
    h.beginTransaction("erase");
    expect(h.txLabel).toBe("move");
    h.commit(b);
    h.commit(c);
    expect(h.canUndo).toBe(false);
    expect(h.undo()).toBeNull();
    h.commit(d);
    expect(h.commitTransaction()).toBe("move");
    expect(h.undoStack).toEqual([a]);
    expect(h.undo()).toBe(a);
  });

  it("keeps the redo stack through a transaction that changed nothing", () => {
    const [a, b] = [doc("a"), doc("b")];
    const h = new UndoHistory(a);
    h.commit(b);
    h.undo();
    h.beginTransaction("erase");
    expect(h.commitTransaction()).toBe("erase");
    expect(h.canRedo).toBe(true);
    expect(h.commitTransaction()).toBeNull();
  });

  it("aborting brings back the document from before the gesture", () => {
    const a = doc("a");
    const h = new UndoHistory(a);
    h.beginTransaction("erase");
    for (const t of ["b", "c", "d"]) h.commit(doc(t));
    h.abortTransaction();
    expect(h.current).toBe(a);
    expect(h.undoStack).toEqual([]);
  });

  it("replace records nothing: undo goes back to the last recorded document", () => {
    const [a, b, c] = [doc("a"), doc("b"), doc("c")];
    const h = new UndoHistory(a);
    h.commit(b);
    h.replace(c);
    expect(h.undo()).toBe(a);
  });

  it.each([
    // [what happens between "ab" and "abc" typed into the title, undo steps left, titles undone in turn]
    ["nothing: the keys of one field are one step", () => {}, 1, ["a0"]],
    ["the field is left", (h: UndoHistory) => h.endTyping("title"), 2, ["ab", "a0"]],
    ["another field's run ends", (h: UndoHistory) => h.endTyping("text:tx_1"), 1, ["a0"]],
    ["a stroke is recorded", (h: UndoHistory) => h.commit({ ...h.current, updatedAtMs: 7 }), 3, ["ab", "ab", "a0"]],
    ["an undo and a redo", (h: UndoHistory) => (h.undo(), h.redo()), 2, ["ab", "a0"]],
  ])("typing: %s", (_what, between, steps, undone) => {
    const h = new UndoHistory(doc("a0"));
    h.commitTyping(doc("a"), "title");
    h.commitTyping(doc("ab"), "title");
    between(h);
    h.commitTyping(doc("abc"), "title");
    expect(h.undoStack).toHaveLength(steps);
    const titles: string[] = [];
    while (h.canUndo) titles.push((h.undo() as LessonDocument).title);
    expect(titles.slice(-undone.length)).toEqual(undone);
  });

  it("typing into another field starts a step of its own", () => {
    const h = new UndoHistory(doc("a0"));
    h.commitTyping(doc("a"), "title");
    h.commitTyping(doc("b"), "text:tx_1");
    h.commitTyping(doc("c"), "text:tx_1");
    expect(h.undo()?.title).toBe("a");
    expect(h.undo()?.title).toBe("a0");
  });
});
