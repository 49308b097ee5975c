import { describe, expect, it } from "vitest";
import { movedFrame, pictureKeyStep, resizedFrame, resizedPicture } from "./gestures";

describe("widget gestures", () => {
  it("shrinks a picture with the Left key down to 40 wide, keeping its proportions", () => {
    let picture = { width: 200, height: 150 };
    for (let i = 0; i < 8; i++) picture = resizedPicture(picture, picture.width + pictureKeyStep("ArrowLeft"));
    expect(picture).toEqual({ width: 40, height: 30 });
  });

  it.each([
    ["ArrowRight", 20],
    ["ArrowUp", 20],
    ["ArrowLeft", -20],
    ["ArrowDown", -20],
    ["Enter", 0],
  ])("%s changes the width by %i", (key, step) => {
    expect(pictureKeyStep(key)).toBe(step);
  });

  it("frames keep their least size and move by the screen movement over the zoom", () => {
    expect(resizedFrame({ width: 560, height: 340 }, -1000, 31, 2)).toEqual({ width: 300, height: 356 });
    expect(movedFrame({ x: 100, y: 100 }, 45, -15, 2)).toEqual({ x: 123, y: 93 });
  });
});
