// The desktop window shows the web view's own menu only over a field being
// typed in, with its editing entries, and empties it everywhere else. A
// right-click whose menu the window kept from showing never reaches the page
// as a release, though the window counted it for the close, and the web view
// then takes the right button as held: the next press comes as a move (a
// stroke without its start), and every close waits for a release that never
// comes. So the page does not ask for the menu where it would show nothing.

/** Fields whose typing the web view's menu edits (cut, copy, paste). */
const NOT_TYPED = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

export function isTypedField(el: EventTarget | null): boolean {
  if (!(el instanceof Element)) return false;
  if ((el as HTMLElement).isContentEditable || el.tagName === "TEXTAREA") return true;
  return el.tagName === "INPUT" && !NOT_TYPED.has((el as HTMLInputElement).type);
}

/** Keeps the web view's menu to typed fields; returns the function that stops it. */
export function keepMenuToTypedFields(page: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
  const onMenu = (event: Event) => {
    if (!isTypedField(event.target)) event.preventDefault();
  };
  page.addEventListener("contextmenu", onMenu);
  return () => page.removeEventListener("contextmenu", onMenu);
}
