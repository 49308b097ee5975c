import { describe, expect, it } from "vitest";
import { TextPieces } from "./textPieces";

describe("TextPieces", () => {
  it.each([
    ["one long piece", ["abcdefghij"]],
    ["a pair at the cut", ["ab😀cd😀"]],
    ["pairs parted by pieces", ["a\ud83d", "\ude00b\ud83d", "\ude00"]],
    ["lone halves", ["\ud83d", "x", "\udc00", "\ud800"]],
    ["empty pieces", ["", "ab", "", "", "c", ""]],
  ])("slices %s into its text, no slice ending inside a pair", (_name, pieces) => {
    const text = new TextPieces(pieces);
    expect(text.length).toBe(pieces.join("").length);
    expect(String(text)).toBe(pieces.join(""));
    for (let most = 1; most <= 4; most++) {
      const slices = [...text.slices(most)];
      expect(slices.join(""), `most ${most}`).toBe(pieces.join(""));
      for (const [i, slice] of slices.entries()) {
        expect(slice.length).toBeGreaterThan(0);
        expect(slice.length).toBeLessThanOrEqual(Math.max(2, most + 1));
        const high = /[\ud800-\udbff]$/.test(slice);
        expect(high && /^[\udc00-\udfff]/.test(slices[i + 1] ?? ""), `slice ${i} at most ${most}`).toBe(false);
      }
    }
  });
});
