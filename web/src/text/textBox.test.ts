import { describe, expect, it } from "vitest";
import { textBoxLines } from "./textBox";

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
