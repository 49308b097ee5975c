// The shell's window-wide key handler: classifies each press and carries the
// resulting action out.
import type { BoardEngine } from "../board/engine";
import { useAppStore } from "../stores/app";
import type { Dispatch } from "./dispatcher";
import { classifyKey, isEditableTarget, type KeyAction } from "./keymap";
import type { RingEvent, Suggestion } from "./ring";

export interface KeyHandlerDeps {
  engine: Pick<BoardEngine, "undo" | "redo" | "deleteSelection" | "clearSelection">;
  dispatch: Dispatch;
  ringOpen(): boolean;
  sendRing(event: RingEvent): void;
  suggestions(): readonly Suggestion[];
  /** The window's centre, in board-area pixels. */
  windowCentre(): { x: number; y: number };
  modalOpen(): boolean;
}

/**
 * Escape closes the innermost thing first: popovers, then the ring, then
 * presenting, then the library drawer, then the selection.
 */
export function handleEscape(deps: KeyHandlerDeps): void {
  const app = useAppStore.getState();
  if (app.commandSearchOpen || app.saveHistoryOpen || app.updatePopoverOpen) {
    useAppStore.setState({ commandSearchOpen: false, saveHistoryOpen: false, updatePopoverOpen: false });
  } else if (deps.ringOpen()) {
    deps.sendRing({ type: "close" });
  } else if (app.presenting) {
    app.setPresenting(false);
  } else if (app.drawerOpen) {
    app.setDrawerOpen(false);
  } else {
    deps.engine.clearSelection();
  }
}

export function runKeyAction(action: KeyAction, deps: KeyHandlerDeps): void {
  switch (action.kind) {
    case "undo":
      return deps.engine.undo();
    case "redo":
      return deps.engine.redo();
    case "delete":
      return deps.engine.deleteSelection();
    case "escape":
      return handleEscape(deps);
    case "radial-toggle": {
      const { x, y } = deps.windowCentre();
      return deps.sendRing({ type: "toggle", x, y });
    }
    case "radial-key":
      return deps.sendRing({ type: "key", key: action.key, suggestions: deps.suggestions() });
    case "command":
      return deps.dispatch(action.command);
    case "assistant": {
      const app = useAppStore.getState();
      return app.setAssistantOpen(!app.assistantOpen);
    }
    case "command-search":
      return useAppStore.getState().setCommandSearchOpen(true);
  }
}

/** Installs the key map on the window; returns the function that removes it. */
export function installKeyMap(deps: KeyHandlerDeps, target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    const action = classifyKey(
      {
        key: e.key,
        isComposing: e.isComposing,
        ctrlKey: e.ctrlKey,
        metaKey: e.metaKey,
        altKey: e.altKey,
        shiftKey: e.shiftKey,
        targetEditable: isEditableTarget(e.target as Element | null),
      },
      deps.ringOpen(),
      deps.modalOpen(),
    );
    if (!action) return;
    e.preventDefault();
    runKeyAction(action, deps);
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}
