// Window-wide key presses become key actions here. Undo, redo, the assistant
// and the command search act even while a dialog is open; single letters
// never fire while the teacher types into a field.

export interface KeyFacts {
  key: string;
  isComposing: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  targetEditable: boolean;
}

export type KeyAction =
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "assistant" }
  | { kind: "command-search" }
  | { kind: "escape" }
  | { kind: "radial-toggle" }
  | { kind: "radial-key"; key: string }
  | { kind: "delete" }
  | { kind: "command"; command: string };

export const TOOL_KEYS: Readonly<Record<string, string>> = {
  p: "pen",
  h: "highlighter",
  e: "eraser",
  l: "lasso",
  v: "select",
};

export function isEditableTarget(el: Element | null): boolean {
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable) return true;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
}

export function classifyKey(f: KeyFacts, ringOpen: boolean, modalOpen: boolean): KeyAction | null {
  if (f.isComposing) return null;
  const modifier = f.ctrlKey || f.metaKey;
  const key = f.key.toLowerCase();
  if (modifier && key === "z" && !f.targetEditable) return { kind: f.shiftKey ? "redo" : "undo" };
  if (modifier && key === "y" && !f.targetEditable) return { kind: "redo" };
  if (modifier && key === "j" && !f.altKey && !f.shiftKey) return { kind: "assistant" };
  if (modifier && key === "k" && !f.altKey && !f.shiftKey) return { kind: "command-search" };
  if (f.altKey && !modifier && !f.shiftKey && f.key === "/") return { kind: "command-search" };
  if (modalOpen) return null;
  if (f.key === "Escape") return { kind: "escape" };
  if (modifier || f.altKey || f.targetEditable || f.key === "Process") return null;
  if (ringOpen) return key === "q" ? { kind: "radial-toggle" } : { kind: "radial-key", key: f.key };
  if (f.key === "Delete" || f.key === "Backspace") return { kind: "delete" };
  if (key === "q") return { kind: "radial-toggle" };
  const tool = TOOL_KEYS[key];
  return tool ? { kind: "command", command: tool } : null;
}
