import { describe, expect, it } from "vitest";
import { clearPanelSpot } from "./clearOfControls";

const BOARD = { left: 100, top: 50, width: 800, height: 500 };
const PANEL = { width: 300, height: 200 };
const HOME = { left: 492, top: 8 };

describe("a board panel's spot", () => {
  it.each([
    ["stays home while no control lies under it", [{ left: 150, top: 100, width: 20, height: 20 }], HOME],
    ["moves to the nearest clear place when a close button lies under it", [{ left: 700, top: 70, width: 24, height: 24 }], { left: 492, top: 56 }],
    ["keeps inside the board and clear of a control at each corner", [{ left: 860, top: 60, width: 30, height: 30 }, { left: 860, top: 500, width: 30, height: 30 }], { left: 460, top: 8 }],
    ["covers as little as it can when the board has no clear place", [{ left: 100, top: 50, width: 800, height: 500 }], HOME],
  ])("%s", (_name, controls, expected) => {
    const spot = clearPanelSpot(BOARD, PANEL, controls, HOME, 8);
    expect(spot).toEqual(expected);
    expect(spot.left + PANEL.width).toBeLessThanOrEqual(BOARD.width);
    expect(spot.top + PANEL.height).toBeLessThanOrEqual(BOARD.height);
  });
});
