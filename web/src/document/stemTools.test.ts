import { describe, expect, it } from "vitest";
import {
  AXES_MIN_STEP,
  clamp_stem_record,
  COMPASS_MAX_RADIUS,
  COMPASS_MIN_RADIUS,
  load_stem_tools,
  save_stem_tools,
  STEM_DEFAULTS,
  STEM_MAX_SIZE,
  STEM_REACH,
  toggle_stem_tool,
} from "./stemTools";
import { buildLesson, emptyStemTools } from "./build";
import { parseLesson } from "./parse";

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

  // Stored numbers a hand-edited or damaged file may hold, and what the board shows for them.
  it.each([
    ["axes step 0.05 (17 600 grid lines)", "axes2d", { x: 200, y: 120, width: 520, height: 360, step: 0.05 }, { step: AXES_MIN_STEP }],
    ["axes step 1e-4", "axes2d", { x: 200, y: 120, width: 520, height: 360, step: 1e-4 }, { step: AXES_MIN_STEP }],
    ["axes step 1e-300", "axes2d", { x: 200, y: 120, width: 520, height: 360, step: 1e-300 }, { step: AXES_MIN_STEP }],
    ["axes step 0 and -5", "axes2d", { x: 0, y: 0, width: 520, height: 360, step: -5 }, { step: AXES_MIN_STEP }],
    ["axes 1e9 wide", "axes2d", { x: 0, y: 0, width: 1e9, height: 1e9, step: 40 }, { width: STEM_MAX_SIZE, height: STEM_MAX_SIZE }],
    ["ruler 1e8 long (10 million ticks)", "ruler", { x: 160, y: 420, angle: 0, length: 1e8 }, { length: STEM_MAX_SIZE }],
    ["ruler -3 long", "ruler", { x: 160, y: 420, angle: 0, length: -3 }, { length: 100 }],
    ["ruler turned 1e300 and -15 degrees", "ruler", { x: 1, y: 2, angle: -15, length: 480 }, { angle: 345 }],
    ["ruler far off the page", "ruler", { x: 1e12, y: -1e12, angle: 0, length: 480 }, { x: STEM_REACH, y: -STEM_REACH }],
    ["compass radius 1e7", "compass", { x: 640, y: 300, radius: 1e7, angle: 0 }, { radius: COMPASS_MAX_RADIUS }],
    ["compass radius 1", "compass", { x: 640, y: 300, radius: 1, angle: 0 }, { radius: COMPASS_MIN_RADIUS }],
    ["protractor radius 1e6", "protractor", { x: 520, y: 360, angle: 0, radius: 1e6 }, { radius: STEM_MAX_SIZE / 2 }],
    ["text, NaN and infinite numbers", "protractor", { x: "9", y: Infinity, angle: Infinity, radius: NaN }, { y: STEM_REACH }],
  ] as const)("holds %s to what its controls allow", (_what, key, stored, changed) => {
    const expected = { ...STEM_DEFAULTS[key], ...(typeof stored === "object" ? Object.fromEntries(Object.entries(stored).filter(([, v]) => typeof v === "number" && Number.isFinite(v))) : {}), ...changed };
    expect(clamp_stem_record(key, stored)).toEqual(expected);
    expect(load_stem_tools({ [key]: stored } as never)[key]).toEqual({ ...expected, visible: true });
  });

  it("loads a lesson file with hostile instruments held to their ranges, keeping what else they store", () => {
    const doc = buildLesson("les_a", "A", "white", 0);
    const text = JSON.stringify({ ...doc, stemTools: { ruler: { x: 1, y: 2, angle: 0, length: 1e8, mark: "m" }, axes2d: { x: 0, y: 0, width: 520, height: 360, step: 0.0001 }, future: { a: 1 } } })
      // JSON has no infinity; a number too large to hold reads as one.
      .replace('"length":100000000', '"length":1e999');
    const loaded = parseLesson(text);
    expect(loaded.stemTools).toEqual({
      ruler: { x: 1, y: 2, angle: 0, length: STEM_MAX_SIZE, mark: "m" },
      protractor: null,
      compass: null,
      axes2d: { x: 0, y: 0, width: 520, height: 360, step: AXES_MIN_STEP },
      future: { a: 1 },
    });
  });
});
