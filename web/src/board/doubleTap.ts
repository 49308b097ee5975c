// Finger double taps on the board, which open the command ring.

export const TAP_MAX_MS = 250;
export const TAP_MAX_MOVE = 10;
export const DOUBLE_TAP_GAP_MS = 300;
export const DOUBLE_TAP_REACH = 24;

export interface DoubleTapReport {
  /** Release position relative to the canvas, CSS pixels. */
  x: number;
  y: number;
  /** Contact size: the larger of the pointer's width and height. */
  size: number;
}

interface Contact {
  t: number;
  x: number;
  y: number;
}

export class DoubleTapDetector {
  private starts = new Map<number, Contact>();
  private lastTap: Contact | null = null;

  down(pointerId: number, t: number, x: number, y: number): void {
    this.starts.set(pointerId, { t, x, y });
    if (this.starts.size > 1) this.lastTap = null;
  }

  cancel(pointerId: number): void {
    this.starts.delete(pointerId);
    this.lastTap = null;
  }

  up(pointerId: number, t: number, x: number, y: number, size: number): DoubleTapReport | null {
    const start = this.starts.get(pointerId);
    this.starts.delete(pointerId);
    if (!start || this.starts.size > 0) return null;
    const isTap = t - start.t < TAP_MAX_MS && Math.hypot(x - start.x, y - start.y) < TAP_MAX_MOVE;
    if (!isTap) {
      this.lastTap = null;
      return null;
    }
    const last = this.lastTap;
    if (last && start.t - last.t < DOUBLE_TAP_GAP_MS && Math.hypot(x - last.x, y - last.y) < DOUBLE_TAP_REACH) {
      this.lastTap = null;
      return { x, y, size };
    }
    this.lastTap = { t, x, y };
    return null;
  }
}

/** Backing-store size of a canvas: the ratio is capped at 2 and a side is never 0. */
export function canvasPixels(width: number, height: number, devicePixelRatio: number | undefined) {
  const ratio = Math.min(devicePixelRatio || 1, 2);
  return {
    ratio,
    width: Math.max(1, Math.round(width * ratio)),
    height: Math.max(1, Math.round(height * ratio)),
  };
}
