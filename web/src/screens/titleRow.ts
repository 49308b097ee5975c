// The top bar's title row in one line whatever the window: the title takes
// the room the row has, and where the row is too narrow for the notebook's
// controls beside a readable title, the widest labelled buttons on its right
// show their icon alone, one by one, as the ribbon's buttons do.
import { useLayoutEffect, useState } from "react";

/** Marks a button whose text is hidden; a data attribute, so that React's own class updates keep it. */
const ICON_ONLY = "data-icon-only";

function fitTitleRow(row: HTMLElement | null): void {
  const left = row?.querySelector<HTMLElement>(".title-left");
  if (!row || !left) return;
  const labelled = [...row.querySelectorAll<HTMLElement>(".title-right .title-btn")];
  for (const b of labelled) b.removeAttribute(ICON_ONLY);
  // The left group overflows once the title is down to its least width and
  // its neighbours cannot give way. Only what sits in the row counts: the
  // save chip's history hangs below it, wider than the chip, and would read
  // as an overflow while it is open.
  const fits = () => {
    const edge = left.getBoundingClientRect().right;
    return [...left.children].every((c) => c.getBoundingClientRect().right <= edge + 0.5);
  };
  const widest = labelled.map((b) => ({ b, width: b.getBoundingClientRect().width })).sort((p, q) => q.width - p.width);
  for (const { b } of widest) {
    if (fits()) return;
    b.setAttribute(ICON_ONLY, "");
  }
}

/**
 * Keeps the row fitted: after every render, when its width changes, and
 * when a text in it changes (the save chip's, the title's).
 */
export function useTitleRowFit(): (el: HTMLElement | null) => void {
  const [row, setRow] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => fitTitleRow(row));
  useLayoutEffect(() => {
    if (!row) return;
    const fit = () => fitTitleRow(row);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    resized?.observe(row);
    // Attributes are left out: the fit itself marks buttons through one.
    const changed = typeof MutationObserver === "undefined" ? null : new MutationObserver(fit);
    changed?.observe(row, { subtree: true, childList: true, characterData: true });
    void document.fonts?.ready.then(fit);
    return () => {
      resized?.disconnect();
      changed?.disconnect();
    };
  }, [row]);
  return setRow;
}
