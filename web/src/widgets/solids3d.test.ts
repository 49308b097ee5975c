import { describe, expect, it } from "vitest";
import { ACCENT_EDGE_COLOR, EDGE_COLOR, HIDDEN_EDGE_COLOR, classify_edges, edgeStyle, solidPreset, SOLID_PRESETS, type SolidId, type Vec3 } from "./solids3d";

const DEFAULT_EYE: Vec3 = [4, 3.2, 5];

/** Edges named by their vertex labels, e.g. "AB", "AA'". */
function named(id: SolidId, eye: Vec3, pick: (c: { visible: boolean; accent: boolean }) => boolean): string[] {
  const preset = SOLID_PRESETS[id];
  return classify_edges(preset, eye)
    .filter(pick)
    .map((c) => preset.vertices[c.from].label + preset.vertices[c.to].label)
    .sort();
}

describe("classify_edges", () => {
  it.each([
    ["cube", DEFAULT_EYE, ["AA'", "AB", "DA"]],
    ["pyramid", DEFAULT_EYE, ["AB", "DA", "SA"]],
    ["oxyz", DEFAULT_EYE, []],
    ["cube", [0.5, -5, 0.7], ["A'B'", "AA'", "B'C'", "BB'", "C'D'", "CC'", "D'A'", "DD'"]],
    // Straight above, the two upright faces through SA are turned away like the base.
    ["pyramid", [0, 9, 0], ["AB", "DA", "SA"]],
    // Behind A the upright faces show; the far faces and the base hide what only they border.
    ["pyramid", [-6, 2, -6], ["BC", "CD", "SC"]],
    // Level with the prism, both triangles are turned away, so only the front face's edges show.
    ["prism", [0, 0, 9], ["B'C'", "BC", "C'A'", "CA", "CC'"]],
  ] as [SolidId, Vec3, string[]][])("%s seen from %j hides exactly %j", (id, eye, hidden) => {
    expect(named(id, eye, (c) => !c.visible)).toEqual([...hidden].sort());
  });

  it("keeps the preset's edge order and marks accents", () => {
    const pyramid = classify_edges(SOLID_PRESETS.pyramid, DEFAULT_EYE);
    expect(pyramid.map((c) => [c.from, c.to])).toEqual(SOLID_PRESETS.pyramid.edges.map((e) => [...e]));
    expect(named("pyramid", DEFAULT_EYE, (c) => c.accent)).toEqual(["SA"]);
    expect(named("oxyz", DEFAULT_EYE, (c) => c.accent)).toEqual(["MH", "OM"]);
  });

  it("the pyramid's base diagonal borders no face and is seen from everywhere", () => {
    for (const eye of [DEFAULT_EYE, [0, -9, 0], [-4, 1, -5], [0.1, 0.1, 0.1]] as Vec3[]) {
      const ac = classify_edges(SOLID_PRESETS.pyramid, eye)[8];
      expect([ac.from, ac.to, ac.visible]).toEqual([1, 3, true]);
    }
  });

  it("an unknown or absent preset is the pyramid", () => {
    expect(solidPreset(undefined).id).toBe("pyramid");
    expect(solidPreset("sphere").id).toBe("pyramid");
    expect(solidPreset("cube").id).toBe("cube");
  });
});

describe("edge styles", () => {
  it.each([
    [{ visible: false, accent: true }, true, { dashed: true, color: HIDDEN_EDGE_COLOR }],
    [{ visible: false, accent: true }, false, { dashed: false, color: ACCENT_EDGE_COLOR }],
    [{ visible: false, accent: false }, false, { dashed: false, color: EDGE_COLOR }],
    [{ visible: true, accent: true }, true, { dashed: false, color: ACCENT_EDGE_COLOR }],
    [{ visible: true, accent: false }, true, { dashed: false, color: EDGE_COLOR }],
  ])("%j with dashes %s is %j", (edge, dashed, style) => {
    expect(edgeStyle({ from: 0, to: 1, ...edge }, dashed)).toEqual(style);
  });
});
