import { useAppStore } from "./app";
import { displayMessage, toAppError } from "../errors/appError";

/** The generic failure handler: one error toast with the display message. */
export function reportError(value: unknown): void {
  const error = toAppError(value);
  useAppStore.getState().toast("error", displayMessage(error));
}

/** Starts work that talks to the core; its failure, if any, becomes a toast. */
export function runAsync(action: () => Promise<unknown>): void {
  let promise: Promise<unknown>;
  try {
    promise = action();
  } catch (error) {
    reportError(error);
    return;
  }
  promise.catch(reportError);
}
