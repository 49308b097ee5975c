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
});
