import type { Clock, TimerHandle } from "../base/clock";
import type { Toast } from "../stores/app";

export const ERROR_TOAST_MS = 8_000;
export const TOAST_MS = 4_000;

export function toastLifetime(toast: Toast): number {
  return toast.kind === "error" ? ERROR_TOAST_MS : TOAST_MS;
}

interface ToastSource {
  getState(): { toasts: Toast[]; dismissToast(id: number): void };
  subscribe(listener: (state: { toasts: Toast[] }, prev: { toasts: Toast[] }) => void): () => void;
}

/**
 * Only the oldest toast counts down. Any change of the list restarts the
 * countdown for whichever toast is then the oldest.
 */
export function bindToastDismissal(store: ToastSource, clock: Pick<Clock, "setTimeout" | "clearTimeout">): () => void {
  let timer: TimerHandle | null = null;
  const restart = (toasts: Toast[]) => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    const oldest = toasts[0];
    if (!oldest) return;
    timer = clock.setTimeout(() => {
      timer = null;
      store.getState().dismissToast(oldest.id);
    }, toastLifetime(oldest));
  };
  restart(store.getState().toasts);
  const stop = store.subscribe((state, prev) => {
    if (state.toasts !== prev.toasts) restart(state.toasts);
  });
  return () => {
    stop();
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
}
