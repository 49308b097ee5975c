// A long job gives the window a turn between its steps: input, painting and
// other work run before the next step starts. A message port is used rather
// than a zero timeout, which browsers stretch to 4 ms after a few nestings
// (and which a test's stopped clock would hold forever).

/** Resolves in a task of its own, after whatever the window has queued. */
export function nextTask(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// A hidden window draws no frames; a frame that does not come within this is not waited for.
const FRAME_WAIT_MS = 200;

/**
 * Resolves once the window has drawn the frame that is due, in a task after
 * it: what was changed before is styled and painted by then, and input and
 * timers have had their turn. Two changes that each repaint the whole window
 * go a frame apart this way instead of holding it together.
 */
export function afterFrame(): Promise<void> {
  if (typeof requestAnimationFrame === "undefined" || (typeof document !== "undefined" && document.hidden)) return nextTask();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(fallback);
      resolve();
    };
    const fallback = setTimeout(done, FRAME_WAIT_MS);
    requestAnimationFrame(() => setTimeout(done, 0));
  });
}
