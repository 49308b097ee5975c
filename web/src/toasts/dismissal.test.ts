import { beforeEach, describe, expect, it } from "vitest";
import { initialAppState, useAppStore } from "../stores/app";
import { bindToastDismissal } from "./dismissal";

/** A manual clock: timers fire only when the test advances time. */
function manualClock() {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; fn: () => void }>();
  return {
    setTimeout: (fn: () => void, ms: number) => {
      timers.set(next, { at: now + ms, fn });
      return next++;
    },
    clearTimeout: (h: unknown) => void timers.delete(h as number),
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

const texts = () => useAppStore.getState().toasts.map((t) => t.text);

describe("toast dismissal", () => {
  beforeEach(() => useAppStore.setState(initialAppState()));

  it("restarts the oldest toast's countdown when a toast is added", () => {
    const clock = manualClock();
    const stop = bindToastDismissal(useAppStore, clock);
    useAppStore.getState().toast("ok", "a");
    clock.advance(3_000);
    useAppStore.getState().toast("info", "b");
    clock.advance(3_999);
    expect(texts()).toEqual(["a", "b"]);
    clock.advance(1);
    expect(texts()).toEqual(["b"]);
    clock.advance(3_999);
    expect(texts()).toEqual(["b"]);
    clock.advance(1);
    expect(texts()).toEqual([]);
    stop();
  });

  it("gives an error eight seconds and stops with the host", () => {
    const clock = manualClock();
    const stop = bindToastDismissal(useAppStore, clock);
    useAppStore.getState().toast("error", "x");
    clock.advance(7_999);
    expect(texts()).toEqual(["x"]);
    stop();
    clock.advance(10_000);
    expect(texts()).toEqual(["x"]);
  });
});
