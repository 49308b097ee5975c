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
