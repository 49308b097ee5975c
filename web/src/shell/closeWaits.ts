// What closing the window waits for before it reads what to save. The
// window's close request reaches the page ahead of input the window has not
// passed on yet (a pen lifted just before, or a whole stroke or a Ctrl+V on a
// busy machine), and a dropped or pasted picture is on the page only once the
// core has stored it and the page has read it back; a save before either
// would leave it out.
import { answer, ask, promptBeingTyped, useAskSlot, type AskRequest } from "../stores/askSlot";
import { picturesPlacing, usePlacingStore, whenPlaced } from "../stores/placing";

export interface CloseWaits {
  /**
   * How long a close waits for the input the window had handed the page
   * before it asks: input on its way comes within it unless the page is
   * starved, and the question goes by itself once the input is in.
   */
  inputMs: number;
  /**
   * How long a close waits for dropped or pasted pictures before it asks;
   * with the save after it, the window still goes within the program's close grace.
   */
  placingMs: number;
}

export const CLOSE_WAITS: CloseWaits = { inputMs: 3000, placingMs: 1500 };

declare global {
  interface Window {
    /** The pointer's releases and key presses the page has had since it started, counted by the window's own script. */
    __VELLORA_INPUT_EVENTS__?: number;
  }
}

type PageEvents = Pick<Window, "addEventListener" | "removeEventListener" | "__VELLORA_INPUT_EVENTS__">;

const COUNTED = ["pointerup", "keydown"] as const;

const pageEvents = (page?: PageEvents) => page ?? (typeof window === "undefined" ? undefined : window);

/** Whether the page has had the `handed` releases and key presses; true when the window named none. */
const inputTaken = (handed: number | undefined, target: PageEvents | undefined) =>
  handed === undefined || !target || (target.__VELLORA_INPUT_EVENTS__ ?? Infinity) >= handed;

/** Calls `listener` after each release and key press, once every handler of the event (and what it started at once, a paste) has had it. */
function afterInput(target: PageEvents, listener: () => void): () => void {
  const onInput = () => setTimeout(listener);
  for (const name of COUNTED) target.addEventListener(name, onInput, true);
  return () => {
    for (const name of COUNTED) target.removeEventListener(name, onInput, true);
  };
}

/**
 * True once the page has had `handed` of the pointer's releases and key
 * presses and handled the last of them, at once when the window named none;
 * false when `withinMs` passes first. `page` is the window.
 */
function whenInputTaken(handed: number | undefined, withinMs: number, page?: PageEvents): Promise<boolean> {
  const target = pageEvents(page);
  if (!target || inputTaken(handed, target)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = (taken: boolean) => {
      clearTimeout(timer);
      stop();
      resolve(taken);
    };
    const timer = setTimeout(() => done(false), withinMs);
    const stop = afterInput(target, () => inputTaken(handed, target) && done(true));
  });
}

/** Something still running that closing would stop, as the close question names it. */
export interface RunningWork {
  /** What runs now, one sentence each; none once it has all ended. */
  now(): string[];
  subscribe(listener: () => void): () => void;
  question(running: string[]): string;
  /** The teacher's input is still on its way to the page (see `AskRequest`). */
  inputOnItsWay?: boolean;
}

const same = (a: string[], b: string[]) => a.length === b.length && a.every((w, i) => w === b[i]);

/** The questions closes asked: a later close's question put in place of an earlier one's takes over from it. */
const closeQuestions = new WeakSet<AskRequest>();

/**
 * Asks whether to close while `work` runs. The question names only what
 * still runs: it follows the work as it ends, and once none is left it goes
 * and the close goes on, as the teacher asked. A prompt that holds typed
 * text is never replaced, nor while the work is input on its way any shown
 * prompt (the keys on their way may be its text): the question waits until
 * it is answered (keys on their way may be what answers it), and is not
 * asked when the work has ended by then. Only the teacher's answer, or a
 * later close, decides: a question of the page's own put in the close's
 * place (a prompt opened by a key or press on its way) is waited for like a
 * prompt, and the close then asks again or goes on.
 */
export function confirmCloseWhile(work: RunningWork): Promise<boolean> {
  if (work.now().length === 0) return Promise.resolve(true);
  const promptHeld = () => (work.inputOnItsWay ? useAskSlot.getState().request?.kind === "text" : promptBeingTyped());
  return new Promise((resolve) => {
    let shown: string[] = [];
    let asking: AskRequest | null = null;
    let settled = false;
    // While the close puts a question of its own in the slot.
    let showing = false;
    // Behind a prompt, or behind a question of the page's own that took the close's place.
    let behind: (() => boolean) | null = promptHeld() ? promptHeld : null;
    const finish = (close: boolean) => {
      if (settled) return;
      settled = true;
      stopWork();
      stopSlot();
      resolve(close);
    };
    const pageQuestionShown = () => {
      const shownNow = useAskSlot.getState().request;
      return shownNow !== null && !closeQuestions.has(shownNow);
    };
    const show = (running: string[]) => {
      shown = running;
      showing = true;
      const answered = ask("confirm", work.question(running), "", { inputOnItsWay: work.inputOnItsWay });
      showing = false;
      const mine = useAskSlot.getState().request;
      if (mine) closeQuestions.add(mine);
      asking = mine;
      // A question that a newer one of ours, or the page's own, replaced is not the teacher's answer.
      void answered.then((value) => {
        if (asking === mine) finish(value !== null);
      });
    };
    const update = () => {
      if (settled) return;
      const running = work.now();
      if (behind) {
        if (running.length === 0) return finish(true);
        if (behind()) return;
        behind = null;
        return show(running);
      }
      // Once answered (or put aside by another close's question), the answer decides.
      if (useAskSlot.getState().request !== asking || same(running, shown)) return;
      if (running.length > 0) return show(running);
      const withdrawn = asking;
      asking = null;
      if (withdrawn) answer(withdrawn, null);
      finish(true);
    };
    const stopWork = work.subscribe(update);
    const stopSlot = useAskSlot.subscribe(() => {
      if (!showing && asking && pageQuestionShown()) {
        asking = null;
        behind = pageQuestionShown;
      }
      if (behind) update();
    });
    if (!behind) show(work.now());
  });
}

export const TAKING_INPUT_TEXT = "Nét vẽ hoặc phím vừa bấm vẫn đang được đưa vào sổ";

export function takingInputCloseQuestion(): string {
  return `${TAKING_INPUT_TEXT}. Đóng app lúc này có thể bỏ mất chúng. Vẫn đóng?`;
}

/**
 * Waits for the input the window had handed the page; when it takes longer
 * than `withinMs` (a starved page, or input the page never hears of, inside
 * an embedded web page), asks, and the question goes by itself once the
 * page has it.
 */
export async function confirmCloseWhileTakingInput(handed: number | undefined, withinMs: number, page?: PageEvents): Promise<boolean> {
  if (await whenInputTaken(handed, withinMs, page)) return true;
  const target = pageEvents(page);
  if (!target) return true;
  return confirmCloseWhile({
    now: () => (inputTaken(handed, target) ? [] : [TAKING_INPUT_TEXT]),
    subscribe: (listener) => afterInput(target, listener),
    question: takingInputCloseQuestion,
    inputOnItsWay: true,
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
