import * as THREE from "three";
import { OBJLoader } from "three/examples/jsm/loaders/OBJLoader.js";
import { describe, expect, it } from "vitest";
import { build_atom_model, build_dna_model, build_solid, MODEL_SPAN, normaliseModel } from "./scene3d";
import { SOLID_PRESETS } from "./solids3d";

type EdgeLine = THREE.Line<THREE.BufferGeometry, THREE.LineBasicMaterial | THREE.LineDashedMaterial>;

function edgeLines(group: THREE.Group): EdgeLine[] {
  return group.getObjectByName("edges")!.children as EdgeLine[];
}

const styleOf = (line: EdgeLine) =>
  `${line.material.type === "LineDashedMaterial" ? "dashed" : "solid"} #${line.material.color.getHexString()}`;

describe("build_solid", () => {
  it("draws the pyramid's hidden SA dashed grey from the default camera, red when dashes are off", () => {
    const on = build_solid(SOLID_PRESETS.pyramid, true);
    on.refreshEdges([4, 3.2, 5]);
    const off = build_solid(SOLID_PRESETS.pyramid, false);
    off.refreshEdges([4, 3.2, 5]);
    // Edge order: AB, BC, CD, DA, SA, SB, SC, SD, AC.
    expect(edgeLines(on.group).map(styleOf)).toEqual([
      "dashed #64748b",
      "solid #0f172a",
      "solid #0f172a",
      "dashed #64748b",
      "dashed #64748b",
      "solid #0f172a",
      "solid #0f172a",
      "solid #0f172a",
      "solid #0f172a",
    ]);
    expect(edgeLines(off.group).map(styleOf)[4]).toBe("solid #dc2626");
    expect(edgeLines(off.group).some((l) => l.material.type === "LineDashedMaterial")).toBe(false);
  });

  it("redraws the edges for a new eye and gives back the old lines' buffers", () => {
    const cube = build_solid(SOLID_PRESETS.cube, true);
    cube.refreshEdges([4, 3.2, 5]);
    const before = edgeLines(cube.group);
    let disposed = 0;
    for (const line of before) line.geometry.addEventListener("dispose", () => disposed++);
    cube.refreshEdges([0.5, -5, 0.7]);
    const after = edgeLines(cube.group);
    expect(disposed).toBe(before.length);
    expect(after.map((l) => l.material.type === "LineDashedMaterial")).toEqual([
      false, false, false, false, true, true, true, true, true, true, true, true,
    ]);
    // Dashes need the distances along each dashed line.
    expect(after[4].geometry.getAttribute("lineDistance")).toBeDefined();
  });

  it("puts a dot and a label at each vertex", () => {
    const { group } = build_solid(SOLID_PRESETS.cube, true);
    expect(group.children.filter((c) => c instanceof THREE.Sprite)).toHaveLength(8);
    const label = group.children.find((c) => c instanceof THREE.Sprite)!;
    expect(label.position.toArray().map((n) => +n.toFixed(3))).toEqual([-1.035, -0.895, -1.035]);
  });
});

describe("science models", () => {
  it("a DNA helix has 22 pairs of bases and rungs; an atom five nucleons and three orbits", () => {
    expect(build_dna_model().children).toHaveLength(66);
    const atom = build_atom_model();
    expect(atom.children.filter((c) => c instanceof THREE.Mesh)).toHaveLength(5);
    expect(atom.children.filter((c) => c instanceof THREE.Group)).toHaveLength(3);
  });
});

describe("normaliseModel", () => {
  const cubeObj = (size: number, offset: number) => {
    const corners = [0, 1].flatMap((x) => [0, 1].flatMap((y) => [0, 1].map((z) => [x, y, z])));
    return [
      ...corners.map(([x, y, z]) => `v ${offset + x * size} ${offset + y * size * 0.5} ${offset + z * size}`),
      "f 1 2 4 3",
      "f 5 6 8 7",
      "f 1 2 6 5",
    ].join("\n");
  };

  it.each([
    [2000, 5000],
    [0.002, -0.01],
  ])("a model %s units across, away from the origin, ends 2.6 across and centred", (size, offset) => {
    const model = new OBJLoader().parse(cubeObj(size, offset));
    normaliseModel(model, 1e-4);
    model.updateMatrixWorld(true);
    const box = new THREE.Box3().setFromObject(model);
    const dims = box.getSize(new THREE.Vector3());
    expect(Math.max(dims.x, dims.y, dims.z)).toBeCloseTo(MODEL_SPAN, 4);
    expect(dims.y).toBeCloseTo(MODEL_SPAN / 2, 4);
    box.getCenter(new THREE.Vector3()).toArray().forEach((c) => expect(Math.abs(c)).toBeLessThan(1e-4));
  });
});
