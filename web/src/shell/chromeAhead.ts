import { useEffect, useLayoutEffect, useState } from "react";
import { afterFrame } from "../base/nextTask";
import { CHROME_PARTS } from "../chrome/Chrome";

/** The kept parts' roots, hidden by the shell's styles while the board is away. */
const KEPT_CHROME = ".docs-ribbon, .page-column, .bottom-bar";

/**
 * How many of the board's chrome parts are mounted. Mounting, styling and
 * laying out the whole chrome in the task that opens a notebook held the
 * desktop window for over 200 ms, so once the home screen has shown its
 * library the parts are mounted ahead, unseen, one per frame; opening a
 * notebook then only shows them. Once mounted they stay for the next
 * notebook.
 */
export function useChromeAhead(boardShown: boolean, homeReady: boolean): number {
  const [mounted, setMounted] = useState(0);
  // A hidden control keeps no focus: it goes to the page, as it did when the chrome was unmounted.
  useLayoutEffect(() => {
    if (boardShown) return;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused.closest(KEPT_CHROME)) focused.blur();
  }, [boardShown]);
  useEffect(() => {
    if (boardShown) {
      setMounted(CHROME_PARTS);
      return;
    }
    if (!homeReady || mounted >= CHROME_PARTS) return;
    let live = true;
    void afterFrame().then(() => {
      if (live) setMounted((n) => Math.min(CHROME_PARTS, n + 1));
    });
    return () => {
      live = false;
    };
  }, [boardShown, homeReady, mounted]);
  return boardShown ? CHROME_PARTS : mounted;
}
