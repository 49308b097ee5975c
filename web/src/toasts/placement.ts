// Where the toast stack goes while a dialog is open: its usual place when that
// covers none of the dialog's controls, else the nearest place that covers
// none, else the place that covers the least of them.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The stack's usual bottom edge, above the status bar. */
export const TOAST_BOTTOM = 64;
/** Kept between the stack and the window's edges and any control. */
export const TOAST_CLEARANCE = 8;
const STEP = 8;

function overlap(a: Box, b: Box): number {
  const w = Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left);
  const h = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

const grown = (b: Box, by: number): Box => ({ left: b.left - by, top: b.top - by, width: b.width + 2 * by, height: b.height + 2 * by });

/**
 * The top left corner for a stack of `stack` size in a window of `view` size
 * that keeps clear of `controls`. Candidates run from the usual place (centred,
 * `TOAST_BOTTOM` above the bottom) upward, then up the right edge, then up the
 * left edge; the first that touches no control wins.
 */
export function placeToastStack(view: Size, stack: Size, controls: readonly Box[]): { left: number; top: number } {
  const edge = TOAST_CLEARANCE;
  const lowest = Math.max(edge, view.height - TOAST_BOTTOM - stack.height);
  const columns = [
    Math.max(edge, (view.width - stack.width) / 2),
    Math.max(edge, view.width - edge - stack.width),
    edge,
  ];
  const near = controls.map((c) => grown(c, TOAST_CLEARANCE));
  let best = { left: columns[0], top: lowest };
  let bestCovered = Infinity;
  for (const left of columns) {
    // From the usual height downward to the window's bottom edge first, then upward.
    const bottom = Math.max(edge, view.height - edge - stack.height);
    const tops: number[] = [];
    for (let top = lowest; top <= bottom; top += STEP) tops.push(top);
    for (let top = lowest - STEP; top >= edge; top -= STEP) tops.push(top);
    for (const top of tops) {
      const box = { left, top, width: stack.width, height: stack.height };
      const covered = near.reduce((sum, c) => sum + overlap(box, c), 0);
      if (covered === 0) return { left, top };
      if (covered < bestCovered) {
        bestCovered = covered;
        best = { left, top };
      }
    }
  }
  return best;
}
