import { describe, expect, it } from "vitest";
import { TextPieces } from "./textPieces";
import { joinBytes, utf8InSlices } from "./utf8InSlices";

describe("utf8InSlices", () => {
  const now = () => Promise.resolve();
  const texts = [
    ["empty", ""],
    ["plain", "lesson_save"],
    ["Vietnamese", "Bài học: phương trình bậc hai"],
    ["pairs at every cut", "😀a😀😀b🧮"],
    ["lone halves", "\ud800x\udc00\ud83d"],
    ["a high half before a pair", "\ud800\ud83d\ude00"],
  ] as const;
  it.each(texts)("gives TextEncoder's bytes for %s text at every slice size", async (_name, text) => {
    const whole = new TextEncoder().encode(text);
    for (let slice = 1; slice <= 6; slice++) expect(joinBytes(await utf8InSlices(text, slice, now)), `slice ${slice}`).toEqual(whole);
  });

  it.each(texts)("gives TextEncoder's bytes for %s text held in pieces cut anywhere", async (_name, text) => {
    const whole = new TextEncoder().encode(text);
    for (let cut = 1; cut <= 3; cut++) {
      const pieces: string[] = [];
      for (let at = 0; at < text.length; at += cut) pieces.push(text.slice(at, at + cut), "");
      for (let slice = 1; slice <= 4; slice++) {
        const chunks = await utf8InSlices(new TextPieces(pieces), slice, now);
        expect(joinBytes(chunks), `cut ${cut}, slice ${slice}`).toEqual(whole);
      }
    }
  });

  it("gives the window a turn between slices and keeps a chunk per slice", async () => {
    let turns = 0;
    const chunks = await utf8InSlices("x".repeat(1000), 100, () => (turns++, Promise.resolve()));
    expect(turns).toBe(9);
    expect(chunks.map((c) => c.length)).toEqual(Array(10).fill(100));
  });
});
