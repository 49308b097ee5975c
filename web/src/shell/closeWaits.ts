// What closing the window waits for before it reads what to save. The
// window's close request reaches the page ahead of input the window has not
// passed on yet (a pen lifted just before), and a dropped or pasted picture
// is on the page only once the core has stored it and the page has read it
// back; a save before either would leave it out.
import type { BoardEngine } from "../board/engine";
import { answer, ask, useAskSlot, type AskRequest } from "../stores/askSlot";
import { picturesPlacing, usePlacingStore, whenPlaced } from "../stores/placing";

export interface CloseWaits {
  /** How long a close waits for the release of a pen still down on the board. */
  penMs: number;
  /**
   * How long a close waits for dropped or pasted pictures before it asks;
   * with the save after it, the window still goes within the program's close grace.
   */
  placingMs: number;
}

export const CLOSE_WAITS: CloseWaits = { penMs: 500, placingMs: 1500 };

type PageEvents = Pick<Window, "addEventListener" | "removeEventListener">;

/** Settles once the board's pointer is released (or lost), or after `withinMs`; `page` is the window. */
export function whenPenLifted(engine: Pick<BoardEngine, "drawing">, withinMs: number, page?: PageEvents): Promise<void> {
  if (!engine.drawing()) return Promise.resolve();
  const target = page ?? window;
  const ends = ["pointerup", "pointercancel", "lostpointercapture"] as const;
  return new Promise((resolve) => {
    // Heard on the window, after the board's own handlers had the event.
    const check = () => {
      if (!engine.drawing()) done();
    };
    const done = () => {
      clearTimeout(timer);
      for (const name of ends) target.removeEventListener(name, check);
      resolve();
    };
    const timer = setTimeout(done, withinMs);
    for (const name of ends) target.addEventListener(name, check);
  });
}

/** Something still running that closing would stop, as the close question names it. */
export interface RunningWork {
  /** What runs now, one sentence each; none once it has all ended. */
  now(): string[];
  subscribe(listener: () => void): () => void;
  question(running: string[]): string;
}

const same = (a: string[], b: string[]) => a.length === b.length && a.every((w, i) => w === b[i]);

/**
 * Asks whether to close while `work` runs. The question names only what
 * still runs: it follows the work as it ends, and once none is left it goes
 * and the close goes on, as the teacher asked.
 */
export function confirmCloseWhile(work: RunningWork): Promise<boolean> {
  if (work.now().length === 0) return Promise.resolve(true);
  return new Promise((resolve) => {
    let shown: string[] = [];
    let asking: AskRequest | null = null;
    let settled = false;
    const finish = (close: boolean) => {
      if (settled) return;
      settled = true;
      stop();
      resolve(close);
    };
    const show = (running: string[]) => {
      shown = running;
      const answered = ask("confirm", work.question(running));
      const mine = useAskSlot.getState().request;
      asking = mine;
      // A question that a newer one of ours replaced is not the teacher's answer.
      void answered.then((value) => {
        if (asking === mine) finish(value !== null);
      });
    };
    const stop = work.subscribe(() => {
      const running = work.now();
      // Once answered (or put aside by another question), the answer decides.
      if (settled || useAskSlot.getState().request !== asking || same(running, shown)) return;
      if (running.length > 0) return show(running);
      const withdrawn = asking;
      asking = null;
      if (withdrawn) answer(withdrawn, null);
      finish(true);
    });
    show(work.now());
  });
}

export const PLACING_TEXT = "Ảnh vừa thả hoặc dán vẫn đang được đưa vào sổ";

export function placingCloseQuestion(): string {
  return `${PLACING_TEXT}. Đóng app lúc này sẽ bỏ những ảnh đó. Vẫn đóng?`;
}

/**
 * Waits for dropped and pasted pictures to be on the page; when they take
 * longer than `withinMs`, asks, and the question goes by itself once they are.
 */
export async function confirmCloseWhilePlacing(withinMs: number): Promise<boolean> {
  if (await whenPlaced(withinMs)) return true;
  return confirmCloseWhile({
    now: () => (picturesPlacing() > 0 ? [PLACING_TEXT] : []),
    subscribe: (listener) => usePlacingStore.subscribe(listener),
    question: placingCloseQuestion,
  });
}
