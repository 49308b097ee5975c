import { describe, expect, it } from "vitest";
import { placeToastStack, TOAST_BOTTOM, TOAST_CLEARANCE, type Box } from "./placement";

const view = { width: 1280, height: 720 };
const stack = { width: 300, height: 120 };
const usual = { left: (1280 - 300) / 2, top: 720 - TOAST_BOTTOM - 120 };
const touches = (at: { left: number; top: number }, c: Box) =>
  at.left < c.left + c.width + TOAST_CLEARANCE &&
  c.left - TOAST_CLEARANCE < at.left + stack.width &&
  at.top < c.top + c.height + TOAST_CLEARANCE &&
  c.top - TOAST_CLEARANCE < at.top + stack.height;

describe("toast stack placement", () => {
  it.each<[string, Box[]]>([
    ["no controls", []],
    ["controls far from the usual place", [{ left: 100, top: 100, width: 200, height: 30 }]],
  ])("keeps the usual place with %s", (_what, controls) => {
    expect(placeToastStack(view, stack, controls)).toEqual(usual);
  });

  it.each<[string, Box[]]>([
    // A dialog's button row right where the stack usually sits.
    ["a button row under the usual place", [{ left: 400, top: 560, width: 480, height: 32 }]],
    // The settings screen: rows of buttons down the whole middle of the window.
    [
      "a column of controls down the middle",
      Array.from({ length: 18 }, (_, i) => ({ left: 330, top: 60 + i * 34, width: 620, height: 28 })),
    ],
    [
      "a full-width dialog with a gap near the top",
      Array.from({ length: 12 }, (_, i) => ({ left: 20, top: 200 + i * 40, width: 1240, height: 30 })),
    ],
  ])("moves clear of %s", (_what, controls) => {
    const at = placeToastStack(view, stack, controls);
    for (const c of controls) expect(touches(at, c)).toBe(false);
    expect(at.left).toBeGreaterThanOrEqual(TOAST_CLEARANCE);
    expect(at.top).toBeGreaterThanOrEqual(TOAST_CLEARANCE);
    expect(at.left + stack.width).toBeLessThanOrEqual(view.width);
    expect(at.top + stack.height).toBeLessThanOrEqual(view.height);
  });

  it("covers as little as it can when nothing is clear", () => {
    const wall = [{ left: 0, top: 0, width: 1280, height: 700 }];
    const at = placeToastStack(view, stack, wall);
    // The lowest place leaves the least of the wall under the stack.
    expect(at.top).toBe(720 - TOAST_CLEARANCE - 120);
  });
});
