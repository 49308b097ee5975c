// A stand-in 2-D context for tests: it records every call and every
// property set, in order, so drawing code can be checked without a browser.

export type Recorded = { op: string; args: unknown[] } | { set: string; value: unknown };

export interface RecordingContext {
  ctx: CanvasRenderingContext2D;
  log: Recorded[];
  /** Calls of one method, as argument lists. */
  calls(op: string): unknown[][];
  /** The value a property had when the n-th call of `op` happened. */
  stateAt(op: string, n: number, prop: string): unknown;
}

export function recordingContext(options: { text?: boolean; width?: number; height?: number } = {}): RecordingContext {
  const log: Recorded[] = [];
  const state: Record<string, unknown> = {};
  const canvas = { width: options.width ?? 100, height: options.height ?? 100 };
  const ctx = new Proxy(state, {
    get(target, prop) {
      if (typeof prop !== "string") return undefined;
      if (prop === "canvas") return canvas;
      if (prop === "fillText" && options.text === false) return undefined;
      if (prop in target) return target[prop];
      return (...args: unknown[]) => {
        log.push({ op: prop, args });
        return undefined;
      };
    },
    set(target, prop, value) {
      if (typeof prop === "string") {
        target[prop] = value;
        log.push({ set: prop, value });
      }
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;

  const calls = (op: string) => log.flatMap((e) => ("op" in e && e.op === op ? [e.args] : []));
  const stateAt = (op: string, n: number, prop: string) => {
    let seen = 0;
    let value: unknown;
    for (const e of log) {
      if ("set" in e && e.set === prop) value = e.value;
      if ("op" in e && e.op === op && seen++ === n) return value;
    }
    return undefined;
  };
  return { ctx, log, calls, stateAt };
}
