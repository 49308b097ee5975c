// A panel floating over the board must never hide what the teacher presses
// there: a widget's close button, an instrument's body, the board's own
// buttons. It keeps its usual corner while that corner is clear of them, and
// otherwise moves to the nearest place of the board that is.
import { useEffect, useState, type RefObject } from "react";

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PanelSpot {
  left: number;
  top: number;
}

/** What a teacher presses on the board: widgets' controls and headers, the instruments (their bodies move them), the board's buttons. */
export const BOARD_CONTROLS = [
  "button",
  "input",
  "select",
  "textarea",
  "a[href]",
  '[role="slider"]',
  ".widget-header",
  ".card-head",
  ".stem-ruler",
  ".stem-protractor",
  ".stem-compass-card",
  ".stem-axes-handle",
].join(", ");

/** Panel placements tried across the board, this far apart. */
const STEP = 16;

function shared(a: Rect, b: Rect): number {
  const w = Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left);
  const h = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

/**
 * Where a panel of `size` goes inside `board` (both in the same coordinates,
 * the spot relative to the board's top-left): its usual place `home` when no
 * control lies under it, else the nearest place `inset` inside the board
 * clear of every control; when there is none, the place covering least of them.
 */
export function clearPanelSpot(board: Rect, size: { width: number; height: number }, controls: readonly Rect[], home: PanelSpot, inset: number): PanelSpot {
  const xHi = Math.max(inset, board.width - size.width - inset);
  const yHi = Math.max(inset, board.height - size.height - inset);
  const covered = (p: PanelSpot) => {
    const panel = { left: board.left + p.left, top: board.top + p.top, ...size };
    return controls.reduce((sum, c) => sum + shared(panel, c), 0);
  };
  if (covered(home) === 0) return home;
  let best = home;
  let bestCover = Infinity;
  let bestDistance = Infinity;
  for (let top = inset; top <= yHi; top += STEP) {
    for (let left = xHi; left >= inset; left -= STEP) {
      const cover = covered({ left, top });
      const distance = Math.hypot(left - home.left, top - home.top);
      if (cover < bestCover || (cover === bestCover && distance < bestDistance)) {
        best = { left, top };
        bestCover = cover;
        bestDistance = distance;
      }
    }
  }
  return best;
}

const sameSpot = (a: PanelSpot | null, b: PanelSpot | null) => a === b || (a !== null && b !== null && a.left === b.left && a.top === b.top);

/**
 * Keeps the panel in `panel` clear of the controls inside `boardSelector`
 * (the panel's containing block is the board's area). Watches the board for
 * anything that moves, appears or resizes, at most once a frame. Null until
 * measured, and while the panel's usual top-right corner is clear.
 */
export function useClearOfControls(panel: RefObject<HTMLElement | null>, shown: boolean, boardSelector: string, inset = 8): PanelSpot | null {
  const [spot, setSpot] = useState<PanelSpot | null>(null);
  useEffect(() => {
    const element = panel.current;
    const area = element?.offsetParent;
    const board = document.querySelector(boardSelector);
    if (!shown || !element || !area || !board) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const box = area.getBoundingClientRect();
      const size = { width: element.offsetWidth, height: element.offsetHeight };
      const controls = [...board.querySelectorAll(BOARD_CONTROLS)]
        .map((c) => c.getBoundingClientRect())
        .filter((r) => r.width > 0 && r.height > 0)
        .map((r) => ({ left: r.left, top: r.top, width: r.width, height: r.height }));
      const home = { left: box.width - size.width - inset, top: inset };
      const next = clearPanelSpot({ left: box.left, top: box.top, width: box.width, height: box.height }, size, controls, home, inset);
      const moved = next.left === home.left && next.top === home.top ? null : next;
      setSpot((was) => (sameSpot(was, moved) ? was : moved));
    };
    const soon = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    const mutations = new MutationObserver(soon);
    mutations.observe(board, { subtree: true, childList: true, attributes: true, attributeFilter: ["style", "class"] });
    const sizes = new ResizeObserver(soon);
    sizes.observe(element);
    sizes.observe(area);
    measure();
    return () => {
      mutations.disconnect();
      sizes.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [panel, shown, boardSelector, inset]);
  return shown ? spot : null;
}
