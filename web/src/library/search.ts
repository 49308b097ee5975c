// The library search shared by the home screen and the drawer: 120 ms after
// the last keystroke, and an answer for an older query is dropped.
import { runAsync } from "../stores/report";
import type { LessonMeta } from "../ports/types";
import type { Clock, TimerHandle } from "../base/clock";
import { windowClock } from "../base/clock";

export const SEARCH_DELAY_MS = 120;

export interface SearchState {
  results: LessonMeta[] | null;
  ms: number | null;
}

export interface SearchRunner {
  /** Takes the new query text; results arrive through the listener. */
  setQuery(query: string): void;
  dispose(): void;
}

export function createSearchRunner(
  search: (query: string) => Promise<LessonMeta[]>,
  onState: (state: SearchState) => void,
  clock: Clock = windowClock,
  now: () => number = () => performance.now(),
): SearchRunner {
  let timer: TimerHandle | null = null;
  let generation = 0;
  const cancel = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
  return {
    setQuery(query) {
      cancel();
      generation += 1;
      const mine = generation;
      const trimmed = query.trim();
      if (trimmed === "") {
        onState({ results: null, ms: null });
        return;
      }
      timer = clock.setTimeout(() => {
        timer = null;
        const started = now();
        runAsync(async () => {
          const results = await search(trimmed);
          if (mine === generation) onState({ results, ms: Math.round(now() - started) });
        });
      }, SEARCH_DELAY_MS);
    },
    dispose() {
      cancel();
      generation += 1;
    },
  };
}
