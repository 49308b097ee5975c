// Decides what a new contact does: draw, pan the board, or nothing (a palm
// resting while the stylus writes).
import type { InputMode } from "../base/uiSettings";

export type PointerKind = "pen" | "touch" | "mouse";
export type Decision = "draw" | "gesture" | "ignore";

/** Fingers landing this soon after the stylus lifted are taken for the palm. */
export const PALM_WINDOW_MS = 350;

export function pointerKind(pointerType: string): PointerKind {
  return pointerType === "pen" ? "pen" : pointerType === "touch" ? "touch" : "mouse";
}

export class InputClassifier {
  penDown = false;
  penAt = -Infinity;
  penSeen = false;
  activeTouches = new Set<number>();

  constructor(public mode: InputMode = "auto") {}

  down(pointerId: number, kind: PointerKind, t: number): { decision: Decision; abort: boolean } {
    if (kind === "pen") {
      this.penDown = true;
      this.penSeen = true;
      this.penAt = t;
      const abort = this.activeTouches.size > 0;
      this.activeTouches.clear();
      return { decision: "draw", abort };
    }
    if (kind === "mouse") return { decision: "draw", abort: false };
    if (this.mode === "touch") {
      this.activeTouches.add(pointerId);
      return { decision: "draw", abort: false };
    }
    if (this.penDown || t - this.penAt < PALM_WINDOW_MS) return { decision: "ignore", abort: false };
    this.activeTouches.add(pointerId);
    const pans = this.mode === "pen" || (this.mode === "auto" && this.penSeen);
    return { decision: pans ? "gesture" : "draw", abort: false };
  }

  up(pointerId: number, kind: PointerKind, t: number): void {
    if (kind === "pen") {
      this.penDown = false;
      this.penAt = t;
    } else {
      this.activeTouches.delete(pointerId);
    }
  }
}
