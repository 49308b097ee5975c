// Pictures the teacher dropped or pasted that are not on the page yet: the
// core may still be storing them, or the page reading them back to place
// them. Closing the window waits for them, since a picture stored but never
// placed is in no saved notebook.
import { create } from "zustand";

interface PlacingState {
  /** Drops and pastes under way. */
  count: number;
}

export const usePlacingStore = create<PlacingState>()(() => ({ count: 0 }));

const change = (by: number) => usePlacingStore.setState((s) => ({ count: s.count + by }));

/** Runs `work`, a drop's or a paste's way onto the page, counted until it has ended either way. */
export function placing<T>(work: () => Promise<T>): Promise<T> {
  change(1);
  const ended = () => change(-1);
  try {
    const run = work();
    void run.then(ended, ended);
    return run;
  } catch (error) {
    ended();
    throw error;
  }
}

export const picturesPlacing = (): number => usePlacingStore.getState().count;

/** True once nothing is being placed, false when `withinMs` passes first. */
export function whenPlaced(withinMs: number, clock: Pick<typeof globalThis, "setTimeout" | "clearTimeout"> = globalThis): Promise<boolean> {
  if (picturesPlacing() === 0) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = (placed: boolean) => {
      clock.clearTimeout(timer);
      stop();
      resolve(placed);
    };
    const timer = clock.setTimeout(() => done(false), withinMs);
    const stop = usePlacingStore.subscribe((s) => s.count === 0 && done(true));
  });
}
