import { describe, expect, it } from "vitest";
import { utf8InSlices } from "./utf8InSlices";

describe("utf8InSlices", () => {
  const now = () => Promise.resolve();
  it.each([
    ["empty", ""],
    ["plain", "lesson_save"],
    ["Vietnamese", "Bài học: phương trình bậc hai"],
    ["pairs at every cut", "😀a😀😀b🧮"],
    ["lone halves", "\ud800x\udc00\ud83d"],
    ["a high half before a pair", "\ud800\ud83d\ude00"],
  ])("gives TextEncoder's bytes for %s text at every slice size", async (_name, text) => {
    const whole = new TextEncoder().encode(text);
    for (let slice = 1; slice <= 6; slice++) expect(await utf8InSlices(text, slice, now), `slice ${slice}`).toEqual(whole);
  });

  it("gives the window a turn between slices", async () => {
    let turns = 0;
    await utf8InSlices("x".repeat(1000), 100, () => (turns++, Promise.resolve()));
    expect(turns).toBe(9);
  });
});
