// A tile worker's strokes by the handles the board gave them. A worker down
// the chain gets its strokes from the worker before it, on a channel of their
// own, and the engine may run that channel's messages before an earlier page
// the board sent it straight: strokes sent for a later page than the one being
// taken must outlive it, or that later page finds them gone.
import type { Stroke } from "../document/types";

export class WorkerStrokes {
  private byHandle = new Map<number, Stroke>();
  /** Strokes not listed by a page yet, and the sync each was sent for. */
  private unlisted = new Map<number, number>();

  /** Takes strokes the board sent for the page of sync `gen`. */
  add(gen: number, strokes: Iterable<[number, Stroke]>): void {
    for (const [h, stroke] of strokes) {
      this.byHandle.set(h, stroke);
      this.unlisted.set(h, gen);
    }
  }

  /**
   * The strokes of the page of sync `gen`, in its order. Afterwards only
   * those are kept, and those sent for a later sync.
   */
  takePage(gen: number, handles: ArrayLike<number>): Stroke[] {
    const next = new Map<number, Stroke>();
    const items = Array.from(handles, (h) => {
      const stroke = this.byHandle.get(h) as Stroke;
      next.set(h, stroke);
      return stroke;
    });
    const later = new Map<number, number>();
    for (const [h, sentFor] of this.unlisted) {
      if (sentFor <= gen) continue;
      later.set(h, sentFor);
      next.set(h, this.byHandle.get(h) as Stroke);
    }
    this.byHandle = next;
    this.unlisted = later;
    return items;
  }
}
