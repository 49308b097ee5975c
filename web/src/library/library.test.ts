import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LessonMeta } from "../ports/types";
import { windowClock } from "../base/clock";
import { daysLeft, DAY_MS, folderLabel } from "./format";
import { createSearchRunner, SEARCH_DELAY_MS, type SearchState } from "./search";

describe("library texts", () => {
  it.each([
    [1, "Toán"],
    [3, "— — Toán"],
    [4, "— — — Toán"],
  ])("a folder at depth %i reads %j", (depth, expected) => {
    expect(folderLabel({ name: "Toán", depth })).toBe(expected);
  });

  const NOW = 1_800_000_000_000;
  it.each([
    [null, 30],
    [NOW - 60_000, 0],
    [NOW + 1, 1],
    [NOW + DAY_MS, 1],
    [NOW + DAY_MS + 1, 2],
  ])("a notebook purged at %s has %i days left", (purgeAfterMs, expected) => {
    expect(daysLeft({ purgeAfterMs }, NOW)).toBe(expected);
  });
});

describe("library search", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const meta = (title: string) => ({ id: title, title }) as LessonMeta;

  it("runs one search for quick typing and drops a late answer to an older query", async () => {
    const answers: Record<string, (list: LessonMeta[]) => void> = {};
    const queries: string[] = [];
    const states: SearchState[] = [];
    const runner = createSearchRunner(
      (q) => {
        queries.push(q);
        return new Promise((resolve) => (answers[q] = resolve));
      },
      (s) => states.push(s),
      windowClock,
      () => 0,
    );
    for (const text of ["t", "to", "toa", "toan", "toan "]) {
      runner.setQuery(text);
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(queries).toEqual(["toan"]);
    runner.setQuery("hoa");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    answers.hoa([meta("Hoá")]);
    answers.toan([meta("Toán")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(states).toEqual([{ results: [meta("Hoá")], ms: 0 }]);
  });

  it("clears the results at once for a blank query, without searching", () => {
    const search = vi.fn();
    const states: SearchState[] = [];
    createSearchRunner(search, (s) => states.push(s)).setQuery("   ");
    expect(states).toEqual([{ results: null, ms: null }]);
    vi.runAllTimers();
    expect(search).not.toHaveBeenCalled();
  });
});
