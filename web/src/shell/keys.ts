// Window-wide keys of the board. Undo and redo act even while a dialog is
// open, but never inside a text field, whose own undo wins there.

export interface KeyFacts {
  key: string;
  isComposing: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  targetEditable: boolean;
}

export type HistoryKey = "undo" | "redo";

export function isEditableTarget(el: Element | null): boolean {
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable) return true;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
}

export function historyKey(f: KeyFacts): HistoryKey | null {
  if (f.isComposing) return null;
  const modifier = f.ctrlKey || f.metaKey;
  if (!modifier || f.targetEditable) return null;
  const key = f.key.toLowerCase();
  if (key === "z") return f.shiftKey ? "redo" : "undo";
  if (key === "y") return "redo";
  return null;
}

/** Installs undo and redo on the window; returns the function that removes them. */
export function installHistoryKeys(engine: { undo(): void; redo(): void }, target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    const action = historyKey({
      key: e.key,
      isComposing: e.isComposing,
      ctrlKey: e.ctrlKey,
      metaKey: e.metaKey,
      altKey: e.altKey,
      shiftKey: e.shiftKey,
      targetEditable: isEditableTarget(e.target as Element | null),
    });
    if (!action) return;
    e.preventDefault();
    engine[action]();
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}
