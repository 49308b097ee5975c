// Tile workers pass a page's new ink on among themselves. The board moves
// each slice of packed strokes to the first worker alone, and each worker
// hands a copy to the next before taking its own: a copy made on the page's
// thread, a fresh buffer the size of the slice each time, held that thread for
// tens of milliseconds in the frames right after a dense page was shown.
// Their shares of the page's overview go back the other way, to the first.
import type { OverviewShare } from "./overviewJoin";
import { copyPacked, packedBuffers, type TileWorkerRequest } from "./tileWire";

/** Links a worker to the one after it in the chain, or to the one before. */
export type TileChainMessage = { type: "chain"; next?: MessagePort; previous?: MessagePort };

type Strokes = TileWorkerRequest & { type: "strokes" };

/** Links each worker to the next: posted before any other message. */
export function chainWorkers(workers: readonly Worker[]): void {
  for (let k = 0; k + 1 < workers.length; k++) {
    const { port1, port2 } = new MessageChannel();
    workers[k].postMessage({ type: "chain", next: port1 } satisfies TileChainMessage, [port1]);
    workers[k + 1].postMessage({ type: "chain", previous: port2 } satisfies TileChainMessage, [port2]);
  }
}

/**
 * Hands a worker the board's messages in the order the board sent them. Its
 * strokes come from the worker before it in the chain (from the board, for the
 * first), on their own way: a page the board sent after `after` slices of
 * strokes waits, with every message after it, until this worker has them all.
 */
export function takeInOrder(
  scope: { onmessage: ((event: MessageEvent<TileWorkerRequest | TileChainMessage>) => void) | null },
  take: (message: TileWorkerRequest) => void,
  /** Takes, in the first worker, the shares of the overview the others drew. */
  takeShare: (share: OverviewShare) => void = (share) => share.bitmap.close(),
): { passBack: (share: OverviewShare) => boolean } {
  let next: MessagePort | null = null;
  let previous: MessagePort | null = null;
  /** Sends a share toward the first worker; false in the first worker itself. */
  const passBack = (share: OverviewShare) => {
    if (previous === null) return false;
    previous.postMessage(share, [share.bitmap]);
    return true;
  };
  /** Slices of strokes taken so far. */
  let slices = 0;
  const held: TileWorkerRequest[] = [];
  const waits = (message: TileWorkerRequest) => message.type === "page" && (message.after ?? 0) > slices;
  const takeStrokes = (message: Strokes) => {
    if (next !== null) {
      const fresh = copyPacked(message.fresh);
      next.postMessage({ ...message, fresh }, packedBuffers(fresh));
    }
    slices += 1;
    take(message);
    while (held.length > 0 && !waits(held[0])) take(held.shift() as TileWorkerRequest);
  };
  scope.onmessage = (event) => {
    const message = event.data;
    if (message.type === "chain") {
      if (message.next) {
        next = message.next;
        next.onmessage = (e: MessageEvent<OverviewShare>) => {
          if (!passBack(e.data)) takeShare(e.data);
        };
      }
      if (message.previous) {
        previous = message.previous;
        previous.onmessage = (e: MessageEvent<Strokes>) => takeStrokes(e.data);
      }
    } else if (message.type === "strokes") takeStrokes(message);
    else if (held.length > 0 || waits(message)) held.push(message);
    else take(message);
  };
  return { passBack };
}
