import { describe, expect, it } from "vitest";
import { catalogFromListing } from "../ports/catalog";
import { catalogEntry, filterCatalog } from "./nvidiaCatalog";

describe("model library entries", () => {
  it.each([
    ["airSystem_compressor_a01", "air System compressor", "mechanics"],
    ["bottle_laboratory_a01", "bottle laboratory", "lab-med"],
    ["CT_injection_system_a01", "CT injection system", "lab-med"],
    ["Xray_machine_HVgenerator_a01", "Xray machine HVgenerator", "lab-med"],
    ["IV_pole_a01", "IV pole", "lab-med"],
    ["bed_hospital_B12", "bed hospital", "lab-med"],
    ["cart__medical_x", "cart medical x", "lab-med"],
    ["conveyorBelt_a03", "conveyor Belt", "mechanics"],
    ["electricalSystem_panel_a01", "electrical System panel", "electronics"],
    ["TV_stand_a01", "TV stand", "electronics"],
    ["book_open_a01", "book open", "general"],
    ["device", "device", "electronics"],
    ["pallet_a01_b", "pallet a01 b", "general"],
  ])("%s is %j in %s", (id, label, category) => {
    expect(catalogEntry(id)).toMatchObject({ id, label, category });
  });

  it("points the thumbnail at the hub with the id encoded in both places", () => {
    expect(catalogEntry("a b#1").thumbnailUrl).toBe(
      "https://huggingface.co/datasets/nvidia/simready-assets/resolve/main/a%20b%231/simready_usd/.thumbs/256x256/sm_a%20b%231_01.usd_light.png",
    );
  });
});

describe("model library filter", () => {
  const entries = catalogFromListing(
    ["zebra_toy_a01", "IV_pole_a01", "book_open_a01", "brakeSystem_disc_a02", "bottle_laboratory_a01", ".cache"].map((path) => ({
      type: "directory",
      path,
    })),
  ).map(catalogEntry);

  it.each([
    ["all", "", ["bottle_laboratory_a01", "book_open_a01", "IV_pole_a01", "zebra_toy_a01", "brakeSystem_disc_a02"]],
    ["all", "iv", ["IV_pole_a01"]],
    ["all", "  ÍV ", ["IV_pole_a01"]],
    ["all", "system disc", ["brakeSystem_disc_a02"]],
    ["all", "_a02", ["brakeSystem_disc_a02"]],
    ["lab-med", "", ["bottle_laboratory_a01", "IV_pole_a01"]],
    ["lab-med", "book", []],
    ["general", "o", ["book_open_a01", "zebra_toy_a01"]],
  ] as const)("group %s, query %j keeps %j in catalogue order", (group, query, ids) => {
    expect(filterCatalog(entries, group, query).map((e) => e.id)).toEqual(ids);
  });
});
