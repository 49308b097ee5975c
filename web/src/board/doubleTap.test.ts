import { describe, expect, it } from "vitest";
import { canvasPixels, DoubleTapDetector } from "./doubleTap";

type Step = ["down" | "up" | "cancel", id: number, t: number, x: number, y?: number];

function run(steps: Step[]) {
  const d = new DoubleTapDetector();
  const reports: unknown[] = [];
  for (const [op, id, t, x, y = 100] of steps) {
    if (op === "down") d.down(id, t, x, y);
    else if (op === "cancel") d.cancel(id);
    else {
      const r = d.up(id, t, x, y, 18);
      if (r) reports.push(r);
    }
  }
  return reports;
}

describe("double tap", () => {
  it.each([
    ["two quick taps 20 px apart", [["down", 1, 0, 100], ["up", 1, 80, 100], ["down", 2, 200, 120], ["up", 2, 260, 120]], 1],
    ["two quick taps 30 px apart", [["down", 1, 0, 100], ["up", 1, 80, 100], ["down", 2, 200, 130], ["up", 2, 260, 130]], 0],
    ["a tap held 260 ms", [["down", 1, 0, 100], ["up", 1, 80, 100], ["down", 2, 100, 100], ["up", 2, 360, 100]], 0],
    ["a second tap starting 310 ms later", [["down", 1, 0, 100], ["up", 1, 80, 100], ["down", 2, 390, 100], ["up", 2, 420, 100]], 0],
    ["a tap 310 ms later then a quick one", [["down", 1, 0, 100], ["up", 1, 80, 100], ["down", 2, 390, 100], ["up", 2, 420, 100], ["down", 3, 500, 100], ["up", 3, 540, 100]], 1],
    ["a two-finger pinch", [["down", 1, 0, 100], ["up", 1, 50, 100], ["down", 2, 100, 100], ["down", 3, 110, 300], ["up", 3, 150, 300], ["up", 2, 160, 100]], 0],
    ["a tap that moved 10 px", [["down", 1, 0, 100], ["up", 1, 50, 110], ["down", 2, 100, 110], ["up", 2, 150, 110]], 0],
    ["a cancelled contact", [["down", 1, 0, 100], ["up", 1, 50, 100], ["down", 2, 100, 100], ["cancel", 2, 120, 100], ["down", 3, 130, 100], ["up", 3, 150, 100]], 0],
  ] as const)("%s: %i reports", (_n, steps, count) => {
    expect(run(steps as unknown as Step[])).toHaveLength(count);
  });

  it("reports the release position and contact size", () => {
    expect(run([["down", 1, 0, 100], ["up", 1, 50, 100], ["down", 2, 100, 105, 90], ["up", 2, 150, 106, 91]])).toEqual([
      { x: 106, y: 91, size: 18 },
    ]);
  });
});

describe("canvas sizing", () => {
  it.each([
    [800, 600, 3, 1600, 1200],
    [800, 600, 1.5, 1200, 900],
    [0, 0, 2, 1, 1],
    [100.3, 50, undefined, 100, 50],
  ])("%f × %f at ratio %s gives %i × %i", (w, h, dpr, pw, ph) => {
    expect(canvasPixels(w, h, dpr)).toMatchObject({ width: pw, height: ph });
  });
});
