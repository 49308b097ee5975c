import { describe, expect, it } from "vitest";
import { textBoxLines, textBoxOverflow, textBoxTopOnPage } from "./textBox";

// Every character is 10 units wide.
const measure = (t: string) => 10 * Array.from(t).length;

describe("text box lines", () => {
  it.each([
    ["a short text keeps one line", "Bài tập", 100, ["Bài tập"]],
    ["breaks before the word that would run past the width", "làm bài 1, 2, 3 trang 45", 100, ["làm bài 1,", "2, 3 trang", "45"]],
    ["starts a line at each line break, blank lines included", "Câu 1\n\nCâu 2", 100, ["Câu 1", "", "Câu 2"]],
    ["breaks a word wider than the line between its characters", "abcdefghijklmnop xy", 50, ["abcde", "fghij", "klmno", "p xy"]],
    ["an empty text is one empty line", "", 100, [""]],
  ])("%s", (_, text, width, lines) => {
    expect(textBoxLines(text, width, measure)).toEqual(lines);
  });
});

describe("a growing text box on its page", () => {
  // A page 820 units tall.
  it.each([
    ["a box that ends on the page stays", 700, 100, 700, null],
    ["a box ending exactly at the page's bottom stays", 720, 100, 720, null],
    ["a box that grows past the bottom moves up until it ends on the page", 780, 329, 491, null],
    ["a box taller than the page stands at its top and runs past the bottom", 500, 900, 0, 820],
    ["a box already above the page's top, running past the bottom too, starts at the top", -30, 900, 0, 820],
  ])("%s", (_, y, height, top, overflow) => {
    expect(textBoxTopOnPage(y, height, 820)).toBe(top);
    expect(textBoxOverflow(top, height, 820)).toBe(overflow);
  });
});
