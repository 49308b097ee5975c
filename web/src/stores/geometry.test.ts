import { describe, expect, it } from "vitest";
import { useGeometryStore } from "./geometry";

describe("construction state", () => {
  it("starts in segment mode with the list open, and a new mode drops what was chosen", () => {
    const s = useGeometryStore.getState;
    expect([s().mode, s().pending, s().selected, s().panelOpen]).toEqual(["segment", [], null, true]);
    s().setPending(["geo_1"]);
    s().select("geo_2");
    s().setPanelOpen(false);
    s().setMode("circle");
    expect([s().mode, s().pending, s().selected, s().panelOpen]).toEqual(["circle", [], null, false]);
  });
});
