import { describe, expect, it } from "vitest";
import { JobsInTurns } from "./jobsInTurns";

/** Turns that run only when the test lets them, and a clock each job moves on. */
function harness(budgetMs: number, jobMs: number) {
  let time = 0;
  const waiting: (() => void)[] = [];
  const errors: unknown[] = [];
  const turns = new JobsInTurns({
    budgetMs,
    now: () => time,
    turn: () => new Promise<void>((resolve) => waiting.push(resolve)),
    onError: (error) => errors.push(error),
  });
  const ran: string[] = [];
  const job = (name: string, fail = false) => () => {
    time += jobMs;
    ran.push(name);
    if (fail) throw new Error(name);
  };
  /** Lets one waiting turn run; the jobs it ran. */
  const nextTurn = async () => {
    const before = ran.length;
    waiting.shift()?.();
    for (let i = 0; i < 5; i++) await Promise.resolve();
    return ran.slice(before);
  };
  return { turns, job, nextTurn, ran, errors, waiting };
}

describe("jobs run in turns", () => {
  it("runs none in the task that queued them, then in order as many as each turn's budget allows, at least one a turn", async () => {
    const cases: { budgetMs: number; jobMs: number; turns: string[][] }[] = [
      { budgetMs: 12, jobMs: 5, turns: [["a", "b", "c"], ["d", "e"]] },
      { budgetMs: 12, jobMs: 40, turns: [["a"], ["b"], ["c"], ["d"], ["e"]] },
      { budgetMs: 1000, jobMs: 5, turns: [["a", "b", "c", "d", "e"]] },
    ];
    for (const { budgetMs, jobMs, turns: expected } of cases) {
      const h = harness(budgetMs, jobMs);
      for (const name of ["a", "b", "c", "d", "e"]) h.turns.add(h.job(name));
      expect(h.ran).toEqual([]);
      const seen: string[][] = [];
      while (h.waiting.length > 0) seen.push(await h.nextTurn());
      expect(seen).toEqual(expected);
    }
  });

  it("runs the jobs after one that throws, and jobs queued later in a turn of their own", async () => {
    const h = harness(1000, 1);
    h.turns.add(h.job("a"));
    h.turns.add(h.job("broken", true));
    h.turns.add(h.job("c"));
    expect(await h.nextTurn()).toEqual(["a", "broken", "c"]);
    expect(h.errors.map((e) => (e as Error).message)).toEqual(["broken"]);
    expect(h.waiting).toEqual([]);
    h.turns.add(h.job("later"));
    expect(h.ran).toEqual(["a", "broken", "c"]);
    expect(await h.nextTurn()).toEqual(["later"]);
  });
});
