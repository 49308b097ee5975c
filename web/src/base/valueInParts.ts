// A value of megabytes posted from a worker in one message is rebuilt on the
// page's thread in one task (a 10 MB lesson: a task of 100 ms and more).
// Cut into parts, it is rebuilt a part per task: the first part is the value
// with its heavy containers left empty, each next one a run of the members of
// one heavy container, in order, so the receiver puts every member back in
// its place and the value comes out the same, key order and all.
//
// cutIntoParts runs inside the worker, given there as its source text: it
// uses nothing from outside its own body.

/** Where a run's container lies: the keys and indexes from the root. */
export type PartPath = (string | number)[];

/** A run of members of one heavy container: array items, or object entries. */
export interface ValueRun {
  path: PartPath;
  items?: unknown[];
  entries?: [string, unknown][];
}

/**
 * [root, ...runs]: no part holds much more than `budget` values (containers
 * and primitives). A value nested deeper than `maxDepth` gives null: posting
 * it would overflow the structured clone's stack, so it goes as its text.
 */
export function cutIntoParts(value: unknown, budget: number, maxDepth: number): [unknown, ...ValueRun[]] | null {
  // Every container's weight: itself, its keys and all it holds.
  const weights = new Map<object, number>();
  const weigh = (v: unknown, depth: number): number => {
    if (v === null || typeof v !== "object") return 1;
    if (depth > maxDepth) throw new RangeError("nested too deep");
    let w = 1;
    if (Array.isArray(v)) for (const item of v) w += weigh(item, depth + 1);
    else for (const key of Object.keys(v)) w += 1 + weigh((v as Record<string, unknown>)[key], depth + 1);
    weights.set(v, w);
    return w;
  };
  try {
    weigh(value, 1);
  } catch {
    return null;
  }
  const isHeavy = (v: unknown): v is object => v !== null && typeof v === "object" && weights.get(v)! > budget;
  const shell = (v: unknown) => (isHeavy(v) ? (Array.isArray(v) ? [] : {}) : v);
  const runs: ValueRun[] = [];
  const fill = (v: object, path: PartPath) => {
    const isArray = Array.isArray(v);
    const keys: (string | number)[] = isArray ? v.map((_, i) => i) : Object.keys(v);
    const later: [object, PartPath][] = [];
    let run: ValueRun | null = null;
    let weight = 0;
    for (const key of keys) {
      const member = (v as Record<string | number, unknown>)[key];
      if (!run) {
        run = isArray ? { path, items: [] } : { path, entries: [] };
        runs.push(run);
        weight = 0;
      }
      if (isArray) run.items!.push(shell(member));
      else run.entries!.push([key as string, shell(member)]);
      if (isHeavy(member)) {
        later.push([member, [...path, key]]);
        weight += 1;
      } else weight += member !== null && typeof member === "object" ? weights.get(member)! : 1;
      if (weight >= budget) run = null;
    }
    // Each heavy member is filled after the run that put its empty shell in place.
    for (const [member, at] of later) fill(member, at);
  };
  if (!isHeavy(value)) return [value];
  fill(value, []);
  return [shell(value), ...runs];
}

/** Rebuilds a value from its parts, given in order: the root, then each run. */
export class ValueAssembler {
  readonly value: unknown;

  constructor(root: unknown) {
    this.value = root;
  }

  add(run: ValueRun): void {
    let at = this.value as Record<string | number, unknown>;
    // A "__proto__" key is an own member here, as JSON.parse makes it.
    for (const key of run.path) at = own(at, key) as Record<string | number, unknown>;
    if (run.items) for (const item of run.items) (at as unknown as unknown[]).push(item);
    for (const [key, member] of run.entries ?? []) {
      Object.defineProperty(at, key, { value: member, writable: true, enumerable: true, configurable: true });
    }
  }
}

const own = (at: Record<string | number, unknown>, key: string | number): unknown =>
  Array.isArray(at) ? at[key as number] : Object.getOwnPropertyDescriptor(at, key)?.value;
