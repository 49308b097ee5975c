import { describe, expect, it } from "vitest";
import { load_stem_tools, save_stem_tools, STEM_DEFAULTS, toggle_stem_tool } from "./stemTools";
import { emptyStemTools } from "./build";

describe("stored and working forms of the instruments", () => {
  it("loads a lesson storing compass and axes with both shown at their stored places, the others hidden at their defaults", () => {
    const w = load_stem_tools({ ruler: null, protractor: null, compass: { x: 10, y: 20, radius: 60, angle: 0 }, axes2d: { x: 1, y: 2, width: 300, height: 200, step: 25 } });
    expect(w.compass).toEqual({ x: 10, y: 20, radius: 60, angle: 0, visible: true });
    expect(w.axes2d).toEqual({ x: 1, y: 2, width: 300, height: 200, step: 25, visible: true });
    expect(w.ruler).toEqual({ ...STEM_DEFAULTS.ruler, visible: false });
    expect(w.protractor).toEqual({ ...STEM_DEFAULTS.protractor, visible: false });
  });

  it("fills missing keys and fields from the defaults, and saves a hidden instrument as null", () => {
    const w = load_stem_tools({ ruler: { x: 5, y: 6 } as never });
    expect(w.ruler).toEqual({ x: 5, y: 6, angle: 0, length: 480, visible: true });
    expect(save_stem_tools(w)).toEqual({ ruler: { x: 5, y: 6, angle: 0, length: 480 }, protractor: null, compass: null, axes2d: null });
    expect(save_stem_tools(load_stem_tools(undefined))).toEqual(emptyStemTools());
  });

  it("hiding and showing the protractor again brings it back at its default place and angle", () => {
    const shown = load_stem_tools(toggle_stem_tool(emptyStemTools(), "protractor"));
    const stored = save_stem_tools({ ...shown, protractor: { ...shown.protractor, x: 1, y: 2, angle: 45, visible: false } });
    expect(stored.protractor).toBeNull();
    expect(toggle_stem_tool(stored, "protractor").protractor).toEqual({ x: 520, y: 360, angle: 0, radius: 150 });
  });

  it.each([
    ["ruler", { x: 160, y: 420, angle: 0, length: 480 }],
    ["protractor", { x: 520, y: 360, angle: 0, radius: 150 }],
    ["compass", { x: 640, y: 300, radius: 120, angle: 0 }],
    ["axes2d", { x: 200, y: 120, width: 520, height: 360, step: 40 }],
  ] as const)("toggling %s shows its default record, and toggling again hides it", (key, record) => {
    const shown = toggle_stem_tool(emptyStemTools(), key);
    expect(shown[key]).toEqual(record);
    expect(toggle_stem_tool(shown, key)[key]).toBeNull();
  });
});
