// The library search shared by the home screen and the drawer: 120 ms after
// the last keystroke, and an answer for an older query is dropped.
import { useEffect, useRef, useState } from "react";
import { runAsync } from "../errors/report";
import type { LessonMeta } from "../ports/types";
import type { Clock, TimerHandle } from "../services/clock";
import { windowClock } from "../services/clock";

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

/** The query text, the last results and the time they took, for one mounted view. */
export function useLibrarySearch(search: (query: string) => Promise<LessonMeta[]>) {
  const [query, setQueryText] = useState("");
  const [state, setState] = useState<SearchState>({ results: null, ms: null });
  const runner = useRef<SearchRunner | null>(null);
  const searchRef = useRef(search);
  searchRef.current = search;
  useEffect(() => {
    const r = createSearchRunner((q) => searchRef.current(q), setState);
    runner.current = r;
    return () => r.dispose();
  }, []);
  const setQuery = (text: string) => {
    setQueryText(text);
    runner.current?.setQuery(text);
  };
  return { query, setQuery, results: state.results, ms: state.ms };
}
