// What every port of the preview backend shares: the state in use, the clock,
// the id maker, and answers that always come as promises.
import type { AppError } from "../errors/appError";
import type { Clock } from "../base/clock";
import type { PreviewLesson, PreviewState } from "./state";

export interface PreviewContext {
  /** The state now in use; erasing everything replaces it. */
  state: PreviewState;
  readonly clock: Pick<Clock, "now">;
  previewId(prefix: string): string;
}

export function createPreviewContext(initial: PreviewState, clock: Pick<Clock, "now">): PreviewContext {
  let counter = 0;
  return {
    state: initial,
    clock,
    previewId: (prefix) => {
      counter += 1;
      return `${prefix}_${counter.toString(36)}${Math.floor(clock.now()).toString(36)}`;
    },
  };
}

// Every operation answers through a promise, also for synchronous failures.
export const run = <T>(body: () => T): Promise<T> => {
  try {
    return Promise.resolve(body());
  } catch (error) {
    return Promise.reject(error);
  }
};

export const reject = (error: AppError): Promise<never> => Promise.reject(error);

export const liveLessons = (state: PreviewState): PreviewLesson[] => [...state.lessons.values()].filter((l) => !l.meta.isTrashed);
