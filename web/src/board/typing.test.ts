import { describe, expect, it } from "vitest";
import { TYPING_PAUSE_MS } from "./engine";
import { createHarness } from "./harness";

describe("board engine: typing", () => {
  it("keeps the keys typed into one field as one undo step until a pause", () => {
    const h = createHarness();
    const title = (t: string) => ({ ...h.engine.doc, title: t });
    h.engine.commitTyping(title("a"), "title");
    h.advance(TYPING_PAUSE_MS - 1);
    h.engine.commitTyping(title("ab"), "title");
    h.advance(TYPING_PAUSE_MS);
    h.engine.commitTyping(title("abc"), "title");
    expect(h.engine.history.undoStack).toHaveLength(2);
    h.engine.undo();
    expect(h.engine.doc.title).toBe("ab");
    h.engine.undo();
    expect(h.engine.doc.title).toBe("Thử");
  });

  it("ends the run when the field is left, and only for that field", () => {
    const h = createHarness(undefined, { typingPauseMs: 5_000 });
    const title = (t: string) => ({ ...h.engine.doc, title: t });
    h.engine.commitTyping(title("a"), "title");
    h.engine.endTyping("text:tx_1");
    h.engine.commitTyping(title("ab"), "title");
    expect(h.engine.history.undoStack).toHaveLength(1);
    h.engine.endTyping("title");
    expect(h.timers).toHaveLength(0);
    h.engine.commitTyping(title("abc"), "title");
    expect(h.engine.history.undoStack).toHaveLength(2);
  });

  it("undoes and redoes from inside a field only the runs typed there", () => {
    const h = createHarness();
    const title = (t: string) => ({ ...h.engine.doc, title: t });
    h.engine.commit({ ...h.engine.doc, title: "Trước" });
    h.engine.commitTyping(title("Trước a"), "title");
    h.engine.commitTyping(title("Trước ab"), "title");
    h.advance(TYPING_PAUSE_MS);
    h.engine.commitTyping(title("Trước ab c"), "title");

    h.engine.undoTyping("other");
    expect(h.engine.doc.title).toBe("Trước ab c");
    h.engine.undoTyping("title");
    expect(h.engine.doc.title).toBe("Trước ab");
    h.engine.undoTyping("title");
    expect(h.engine.doc.title).toBe("Trước");
    // The step under the runs is not the field's: it stays.
    h.engine.undoTyping("title");
    expect(h.engine.doc.title).toBe("Trước");
    h.engine.redoTyping("title");
    expect(h.engine.doc.title).toBe("Trước ab");

    // A change of anything else on top of a run shields it from the field's undo.
    const moved = { ...h.engine.doc, pages: [...h.engine.doc.pages] };
    h.engine.commit(moved);
    h.engine.undoTyping("title");
    expect(h.engine.doc).toBe(moved);
  });
});
