// The first tile worker puts the page's overview together from every
// worker's share, each its own columns of a picture the size of the whole:
// done on the page's thread, drawing the shares onto a fresh surface held it
// for tens of milliseconds in the frames right after a dense page was shown.
import type { OverviewPlan } from "./tilePaint";

/** One worker's share of the overview asked by the board's request `ask`. */
export type OverviewShare = { type: "share"; gen: number; ask: number; k: number; bitmap: ImageBitmap };

type Columns = [c0: number, c1: number][];

/**
 * The overview from the workers' shares; null where no surface can be had.
 * The columns are copied at their own place and size, so the pixels are
 * those each worker drew.
 */
export function joinShares(plan: OverviewPlan, columns: Columns, shares: ImageBitmap[]): ImageBitmap | null {
  if (shares.length === 1) return shares[0];
  const canvas = new OffscreenCanvas(plan.width, plan.height);
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  shares.forEach((bitmap, k) => {
    const [c0, c1] = columns[k];
    if (c1 > c0) ctx.drawImage(bitmap, c0, 0, c1 - c0, plan.height, c0, 0, c1 - c0, plan.height);
  });
  return canvas.transferToImageBitmap();
}

/**
 * Collects the shares of the board's latest request and hands on the whole
 * once every one is in. A share of an earlier request is closed; one of a
 * later request, come from another worker before the request itself, waits.
 */
export class OverviewJoin {
  private asked: { gen: number; ask: number; plan: OverviewPlan; columns: Columns; drawn: (ImageBitmap | null)[] } | null = null;
  private early: OverviewShare[] = [];
  private lastAsk = -Infinity;

  constructor(
    /** Gets the whole overview, or null where it could not be put together. */
    private readonly onWhole: (gen: number, ask: number, whole: ImageBitmap | null) => void,
    private readonly join: typeof joinShares = joinShares,
  ) {}

  /** A new request: the shares of those before it are dropped. */
  request(gen: number, ask: number, plan: OverviewPlan, columns: Columns): void {
    this.drop();
    this.lastAsk = ask;
    this.asked = { gen, ask, plan, columns, drawn: columns.map(() => null) };
    const early = this.early;
    this.early = [];
    for (const share of early) this.take(share);
  }

  take(share: OverviewShare): void {
    const asked = this.asked;
    if (share.ask > this.lastAsk) {
      this.early.push(share);
      return;
    }
    if (!asked || share.ask !== asked.ask || share.gen !== asked.gen || share.k >= asked.drawn.length || asked.drawn[share.k]) {
      share.bitmap.close();
      return;
    }
    asked.drawn[share.k] = share.bitmap;
    if (asked.drawn.some((b) => b === null)) return;
    this.asked = null;
    const drawn = asked.drawn as ImageBitmap[];
    const whole = this.join(asked.plan, asked.columns, drawn);
    for (const b of drawn) if (b !== whole) b.close();
    this.onWhole(asked.gen, asked.ask, whole);
  }

  /** Closes every share held: the page they were drawn for is gone. */
  drop(): void {
    for (const b of this.asked?.drawn ?? []) b?.close();
    this.asked = null;
  }
}
