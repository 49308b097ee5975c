// What one frame of the board may spend drawing on the page's thread. The
// budget is fixed while the page is shown; while a page just shown is drawn
// over many frames the slice grows with the time between frames, within a
// bound. An infinite budget draws every frame exactly, whatever it costs.
// How the budgets of the render folder add up within a frame: README.md.

/** The most a frame of a page just shown spends drawing, however far apart its frames come. */
export const OPENING_SLICE_MAX_MS = 48;
/** Frames closer than this, two display frames at 60 a second, keep the fixed budget. */
const SLOW_FRAME_MS = 34;
/** Frames further apart than this are not one run of frames. */
const RUN_GAP_MS = 1000;
/** Milliseconds each task between frames spends building a dense page's index. */
export const INDEX_SLICE_MS = 4;

export class FrameBudget {
  /** What this frame may spend drawing: the budget, or more while a page just shown is drawn. */
  sliceMs: number;
  /** Whether the view has not yet been complete since the page was shown. */
  opening = true;
  private lastDrawAt = NaN;

  constructor(
    readonly budgetMs: number,
    private readonly now: () => number,
  ) {
    this.sliceMs = budgetMs;
  }

  /** Whether every frame is drawn exactly, with no budget. */
  get exactOnly(): boolean {
    return !Number.isFinite(this.budgetMs);
  }

  /** Whether a frame begun at `start` has spent its slice. */
  spent(start: number): boolean {
    return this.now() - start >= this.sliceMs;
  }

  /** What is left of the slice of a frame begun at `start`, never below 0. */
  left(start: number): number {
    return Math.max(0, this.sliceMs - (this.now() - start));
  }

  /** Begins a frame at `start`: its slice follows the time since the last. */
  begin(start: number): void {
    this.sliceMs = this.frameSlice(start);
  }

  /** Counts a frame begun at `start` that keeps the last one's slice. */
  resume(start: number): void {
    this.lastDrawAt = start;
  }

  /**
   * The time this frame may spend drawing. A page just shown is drawn over
   * many frames; where frames come more than two display frames apart (a
   * software canvas whose every frame costs tens of milliseconds, a slower
   * script engine), a fixed slice would leave most of the time between them
   * unused and the page would take several times as many frames. There the
   * slice grows to half the time between frames, so drawing takes about as
   * long as the rest of the frame, as the budget does at 60 frames a second.
   */
  private frameSlice(start: number): number {
    const gap = start - this.lastDrawAt;
    this.lastDrawAt = start;
    if (!this.opening || this.exactOnly || !(gap > SLOW_FRAME_MS && gap < RUN_GAP_MS)) return this.budgetMs;
    return Math.min(OPENING_SLICE_MAX_MS, Math.max(this.budgetMs, gap / 2));
  }
}
