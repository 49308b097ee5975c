import { afterEach, describe, expect, it } from "vitest";
import { collect_3d_snapshots, register_3d_snapshot } from "./snapshots3d";

const cleanups: (() => void)[] = [];
const register = (id: string, provider: () => string) => {
  const off = register_3d_snapshot(id, provider);
  cleanups.push(off);
  return off;
};

afterEach(() => {
  while (cleanups.length > 0) cleanups.pop()!();
});

describe("3-D snapshot registry", () => {
  it("decodes each provider's data URL and skips the ones that fail or answer something else", () => {
    register("a", () => `data:image/png;base64,${btoa("\x89PNG")}`);
    register("broken", () => {
      throw new Error("lost context");
    });
    register("text", () => "not a data url");
    register("plain", () => "data:image/png,abc");
    register("bad64", () => "data:image/png;base64,@@@");
    const shots = collect_3d_snapshots();
    expect([...shots.keys()]).toEqual(["a"]);
    expect([...shots.get("a")!]).toEqual([0x89, 0x50, 0x4e, 0x47]);
  });

  it("an old unregister leaves the provider that replaced it", () => {
    const offOld = register("f", () => `data:image/png;base64,${btoa("old")}`);
    register("f", () => `data:image/png;base64,${btoa("new")}`);
    offOld();
    expect(new TextDecoder().decode(collect_3d_snapshots().get("f"))).toBe("new");
  });

  it("an unregistered frame gives no picture", () => {
    const off = register("g", () => `data:image/png;base64,${btoa("x")}`);
    off();
    expect(collect_3d_snapshots().has("g")).toBe(false);
  });
});
