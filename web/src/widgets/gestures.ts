// The arithmetic of moving and resizing widgets, apart from the views.

export const PICTURE_MIN_WIDTH = 40;
export const PICTURE_KEY_STEP = 20;
export const FRAME_MIN_WIDTH = 300;
export const FRAME_MIN_HEIGHT = 200;

/** A picture at a new width, at least the minimum, its height following the current proportions. */
export function resizedPicture(current: { width: number; height: number }, width: number): { width: number; height: number } {
  const next = Math.max(PICTURE_MIN_WIDTH, width);
  return { width: next, height: (current.height * next) / current.width };
}

/** Arrow keys of the picture's size handle: right and up grow it, left and down shrink it. */
export function pictureKeyStep(key: string): number {
  if (key === "ArrowRight" || key === "ArrowUp") return PICTURE_KEY_STEP;
  if (key === "ArrowLeft" || key === "ArrowDown") return -PICTURE_KEY_STEP;
  return 0;
}

/** A frame's size from its size at the press and the pointer's movement since, never below `min`. */
export function resizedFrame(
  start: { width: number; height: number },
  dx: number,
  dy: number,
  zoom: number,
  min: { width: number; height: number } = { width: FRAME_MIN_WIDTH, height: FRAME_MIN_HEIGHT },
) {
  return {
    width: Math.max(min.width, Math.round(start.width + dx / zoom)),
    height: Math.max(min.height, Math.round(start.height + dy / zoom)),
  };
}

/** A frame's position from its position at the press and the pointer's movement since. */
export function movedFrame(start: { x: number; y: number }, dx: number, dy: number, zoom: number) {
  return { x: Math.round(start.x + dx / zoom), y: Math.round(start.y + dy / zoom) };
}

/**
 * Follows the pointer anywhere in the window from a press until its release,
 * handing over the movement since the press.
 */
export function followPointer(
  press: { pointerId: number; clientX: number; clientY: number },
  onMove: (dx: number, dy: number) => void,
): void {
  const move = (e: PointerEvent) => {
    if (e.pointerId === press.pointerId) onMove(e.clientX - press.clientX, e.clientY - press.clientY);
  };
  const end = (e: PointerEvent) => {
    if (e.pointerId !== press.pointerId) return;
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", end);
    window.removeEventListener("pointercancel", end);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", end);
  window.addEventListener("pointercancel", end);
}

/**
 * As `followPointer`, but hands over at most one movement per display frame,
 * the newest, and the last one as the pointer is released: a widget whose
 * every change costs a redraw is redrawn once a display frame while dragged.
 * The last movement lands before the release ends the gesture's undo step,
 * then `onRelease` is called.
 */
export function followPointerPerFrame(
  press: { pointerId: number; clientX: number; clientY: number },
  onMove: (dx: number, dy: number) => void,
  onRelease?: () => void,
): void {
  let newest: [number, number] | null = null;
  let frame = 0;
  const hand = () => {
    frame = 0;
    if (!newest) return;
    const [dx, dy] = newest;
    newest = null;
    onMove(dx, dy);
  };
  const release = (e: PointerEvent) => {
    if (e.pointerId !== press.pointerId) return;
    window.removeEventListener("pointerup", release, true);
    window.removeEventListener("pointercancel", release, true);
    if (frame !== 0) cancelAnimationFrame(frame);
    hand();
    onRelease?.();
  };
  window.addEventListener("pointerup", release, true);
  window.addEventListener("pointercancel", release, true);
  followPointer(press, (dx, dy) => {
    newest = [dx, dy];
    if (frame === 0) frame = requestAnimationFrame(hand);
  });
}
