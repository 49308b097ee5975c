import { Search } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useAppStore } from "../stores/app";
import { searchCommands, type QuickCommand } from "./catalogue";
import { useLibraryActions } from "../library/hooks";
import { runQuickCommand } from "./quick";
import { useDispatch } from "./useCommands";

/** The top bar's command search box with its drop-down list. */
export function CommandSearch({ lessonShown }: { lessonShown: boolean }) {
  const dispatch = useDispatch();
  const actions = useLibraryActions();
  const open = useAppStore((s) => s.commandSearchOpen);
  const setOpen = useAppStore((s) => s.setCommandSearchOpen);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const results = useMemo(() => searchCommands(query, lessonShown), [query, lessonShown]);

  useEffect(() => {
    if (!open) return;
    const input = inputRef.current;
    if (input && document.activeElement !== input) {
      input.focus();
      input.select();
    }
    const onDown = (e: PointerEvent) => {
      if (!wrapRef.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [open, setOpen]);

  // The field lets go of the focus once a row runs, so the board's single-key
  // shortcuts work again at once.
  const run = (entry: QuickCommand) => {
    setQuery("");
    setActive(0);
    inputRef.current?.blur();
    runQuickCommand({ dispatch, seams: { goHome: () => actions.switchTab(null) } }, entry);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.nativeEvent.stopImmediatePropagation();
      e.stopPropagation();
      setOpen(false);
      inputRef.current?.blur();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = results.length;
      if (n > 0) setActive((i) => (i + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const entry = results[active];
      if (entry) run(entry);
    }
  };

  return (
    <div className="cmd-search-wrap" ref={wrapRef}>
      <div className={open ? "cmd-search-box focused" : "cmd-search-box"}>
        <Search size={14} aria-hidden="true" />
        <input
          ref={inputRef}
          type="text"
          role="combobox"
          aria-autocomplete="list"
          aria-expanded={open}
          aria-controls={open ? "quick-command-listbox" : undefined}
          aria-activedescendant={open && results[active] ? `quick-cmd-${results[active].id}` : undefined}
          aria-label="Tìm công cụ và lệnh nhanh"
          placeholder="Tìm công cụ, lệnh nhanh… (Ctrl+K)"
          value={query}
          onFocus={() => {
            setActive(0);
            setOpen(true);
          }}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
            setOpen(true);
          }}
          onKeyDown={onKeyDown}
        />
        <kbd>Ctrl+K</kbd>
      </div>
      {open && (
        <div id="quick-command-listbox" className="cmd-search-results" role="listbox" aria-label="Kết quả tìm lệnh">
          {results.length === 0 ? (
            <div className="cmd-empty">{`Không có lệnh khớp với “${query}”.`}</div>
          ) : (
            results.map((entry, i) => (
              <div
                key={entry.id}
                id={`quick-cmd-${entry.id}`}
                role="option"
                aria-selected={i === active}
                className={i === active ? "cmd-result-btn active" : "cmd-result-btn"}
                onMouseMove={() => setActive(i)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  run(entry);
                }}
              >
                <span className="cmd-cat">{entry.category}</span>
                <span className="cmd-title">{entry.title}</span>
                {entry.shortcut && <kbd className="cmd-kbd">{entry.shortcut}</kbd>}
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
