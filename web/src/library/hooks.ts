// The library's logic bound to React for the screens and the command search;
// the logic itself stays free of React so it runs in plain tests.
import { useEffect, useMemo, useRef, useState } from "react";
import type { LessonMeta } from "../ports/types";
import { useServices } from "../services/ServicesContext";
import { createLibraryActions, type LibraryActions } from "./actions";
import { createSearchRunner, type SearchRunner, type SearchState } from "./search";

/** The library actions over the page's services. */
export function useLibraryActions(): LibraryActions {
  const services = useServices();
  return useMemo(() => createLibraryActions(services), [services]);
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
