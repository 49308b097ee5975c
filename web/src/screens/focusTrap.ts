// While a dialog holds the screen, Tab and Shift+Tab go round its own
// controls, its close button included, and never reach the page behind its
// backdrop: the browser's own order would walk out of the box after its last
// control.

const CANDIDATES = "a[href], button, input, select, textarea, details > summary:first-of-type, [tabindex], [contenteditable='true']";

function reachable(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || el.matches(":disabled") || el.closest("[inert]")) return false;
  if (el instanceof HTMLInputElement && el.type === "hidden") return false;
  if (el.getClientRects().length === 0 || getComputedStyle(el).visibility !== "visible") return false;
  // A closed disclosure's body still reports boxes but takes no focus.
  if (el.closest("details:not([open]) > :not(summary)")) return false;
  // A radio group is one stop: its chosen button, or its first when none is.
  if (el instanceof HTMLInputElement && el.type === "radio" && el.name && !el.checked) {
    const group = [...(el.form ?? el.ownerDocument).querySelectorAll<HTMLInputElement>("input[type=radio]")].filter(
      (r) => r.name === el.name,
    );
    return !group.some((r) => r.checked) && group[0] === el;
  }
  return true;
}

/** The controls of `box` that Tab stops at, in the order of the page. */
export function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(CANDIDATES)].filter(reachable);
}

/** The stop Tab (or Shift+Tab, `back`) moves to from `from` inside `box`: round from the last to the first. */
export function nextStop(box: HTMLElement, from: Element | null, back: boolean): HTMLElement | null {
  const stops = tabStops(box);
  if (stops.length === 0) return null;
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!from || !box.contains(from)) return back ? last : first;
  const at = stops.indexOf(from as HTMLElement);
  if (at >= 0) return stops[(at + (back ? stops.length - 1 : 1)) % stops.length];
  // Focus on something inside that is no stop (the box itself, a scrolled area): go on from where it is.
  const after = stops.filter((s) => from.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (back) {
    const before = stops.filter((s) => !after.includes(s));
    return before.length > 0 ? before[before.length - 1] : last;
  }
  return after.length > 0 ? after[0] : first;
}

/**
 * Keeps Tab inside `box` while `active()` says the box is the topmost
 * dialog. Listens on the window's capture phase, so it acts before any
 * handler that holds keys back from the page. Returns the remover.
 */
export function holdFocus(box: HTMLElement, active: () => boolean): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || !active()) return;
    event.preventDefault();
    nextStop(box, document.activeElement, event.shiftKey)?.focus();
  };
  window.addEventListener("keydown", onKey, true);
  return () => window.removeEventListener("keydown", onKey, true);
}
