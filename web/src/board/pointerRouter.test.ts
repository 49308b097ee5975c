import { describe, expect, it } from "vitest";
import { createHarness } from "./harness";
import type { PointerLike } from "./pointerRouter";

const press = (x: number, y: number, over: Partial<PointerLike> = {}): PointerLike => ({
  clientX: x,
  clientY: y,
  pointerId: 1,
  pointerType: "mouse",
  pressure: 0.5,
  button: 0,
  buttons: 1,
  ...over,
});

const strokes = (h: ReturnType<typeof createHarness>) => h.engine.doc.pages[0].strokes;

describe("a stroke interrupted by another button or a lost pointer", () => {
  // Each case draws 100,100 → 140,100, then something interrupts, then a move
  // far away comes that must draw nothing.
  const cases: { name: string; interrupt: (h: ReturnType<typeof createHarness>) => void; kept: boolean }[] = [
    {
      name: "the right button pressed while drawing ends the stroke",
      interrupt: (h) => h.engine.pointerMove(press(150, 100, { buttons: 3 }), h.rect),
      kept: true,
    },
    {
      name: "a release the page never saw ends the stroke at the next move",
      interrupt: (h) => h.engine.pointerMove(press(150, 100, { buttons: 0 }), h.rect),
      kept: true,
    },
    {
      name: "a lost pointer capture drops the stroke",
      interrupt: (h) => h.engine.pointerLost({ pointerId: 1, pointerType: "mouse" }),
      kept: false,
    },
    {
      name: "a cancelled pointer drops the stroke",
      interrupt: (h) => h.engine.pointerCancel({ pointerId: 1, pointerType: "mouse" }),
      kept: false,
    },
  ];
  it.each(cases)("$name", ({ interrupt, kept }) => {
    const h = createHarness();
    h.engine.pointerDown(press(100, 100), h.rect);
    for (let x = 110; x <= 140; x += 10) h.engine.pointerMove(press(x, 100), h.rect);
    interrupt(h);
    h.engine.pointerMove(press(5, 5, { buttons: 0 }), h.rect);
    h.engine.pointerMove(press(8, 8, { buttons: 0 }), h.rect);
    h.engine.pointerUp(press(8, 8, { buttons: 0 }), h.rect);
    expect(strokes(h)).toHaveLength(kept ? 1 : 0);
    for (const stroke of strokes(h)) {
      const far = h.at(5, 5);
      const xs = stroke.points.filter((_, i) => i % 3 === 0);
      expect(Math.min(...xs)).toBeGreaterThan(far.x + 50);
    }
  });

  // As the desktop web view gives them: back and forward come as button 0 with no button held.
  it.each([
    ["middle", 1, 4],
    ["right", 2, 2],
    ["back, as a browser gives it", 3, 8],
    ["forward, as a browser gives it", 4, 16],
    ["back or forward, as the desktop web view gives it", 0, 0],
  ])("a %s button press draws nothing", (_name, button, buttons) => {
    const h = createHarness();
    h.engine.pointerDown(press(100, 100, { button, buttons }), h.rect);
    h.engine.pointerMove(press(160, 160, { buttons }), h.rect);
    h.engine.pointerUp(press(160, 160, { button, buttons: 0 }), h.rect);
    expect(strokes(h)).toHaveLength(0);
    h.drag([
      [200, 200],
      [220, 220],
      [240, 240],
    ]);
    expect(strokes(h)).toHaveLength(1);
  });

  it("the capture lost after a normal release leaves the stored stroke alone", () => {
    const h = createHarness();
    h.drag([
      [100, 100],
      [120, 120],
      [140, 140],
    ]);
    h.engine.pointerLost({ pointerId: 1, pointerType: "mouse" });
    expect(strokes(h)).toHaveLength(1);
  });
});

describe("the main button pressed while another is held", () => {
  it("draws from where it was pressed, not from the other button's press", () => {
    const h = createHarness();
    // A right press whose release the page never got, then a left drag.
    h.engine.pointerDown(press(100, 100, { button: 2, buttons: 2 }), h.rect);
    h.engine.pointerMove(press(300, 300, { button: -1, buttons: 0 }), h.rect);
    h.engine.pointerMove(press(300, 300, { button: 0, buttons: 1 }), h.rect);
    h.engine.pointerMove(press(340, 320, { button: -1, buttons: 1 }), h.rect);
    h.engine.pointerUp(press(340, 320, { button: 0, buttons: 0 }), h.rect);
    const [stroke] = strokes(h);
    expect(strokes(h)).toHaveLength(1);
    const xs = stroke.points.filter((_, i) => i % 3 === 0);
    expect(Math.min(...xs)).toBeGreaterThan(h.engine.camera.toPage(290, 300).x);
  });

  it("a drag that comes in pressed from elsewhere draws nothing", () => {
    const h = createHarness();
    h.engine.pointerMove(press(300, 300, { button: -1, buttons: 1 }), h.rect);
    h.engine.pointerMove(press(340, 320, { button: -1, buttons: 1 }), h.rect);
    h.engine.pointerUp(press(340, 320, { button: 0, buttons: 0 }), h.rect);
    expect(strokes(h)).toHaveLength(0);
  });
});
