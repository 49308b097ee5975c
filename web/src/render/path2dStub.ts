// Tests run without a canvas: a stand-in Path2D that takes a path's calls
// and draws nothing, for tests that look at calls recorded and outlines kept.

/** Puts the stand-in in place where there is no Path2D. */
export function stubPath2D(): void {
  if (typeof globalThis.Path2D !== "undefined") return;
  globalThis.Path2D = class {
    moveTo() {}
    quadraticCurveTo() {}
    closePath() {}
  } as unknown as typeof Path2D;
}
