import { afterEach, describe, expect, it } from "vitest";
import { collect_3d_snapshots, collect_3d_snapshots_in_turns, register_3d_snapshot, snapshot_3d } from "./snapshots3d";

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

  it("the collection in turns gives the window a task between frames, and leaves out a frame removed meanwhile", async () => {
    // A task queued by the first frame's drawing has run before the next frame is drawn.
    const queued = new MessageChannel();
    let turnTaken = false;
    queued.port1.onmessage = () => {
      turnTaken = true;
      queued.port1.close();
    };
    const seen: boolean[] = [];
    let offGone = () => {};
    register("a", () => {
      queued.port2.postMessage(null);
      offGone();
      return `data:image/png;base64,${btoa("a")}`;
    });
    offGone = register("gone", () => `data:image/png;base64,${btoa("gone")}`);
    register("b", () => {
      seen.push(turnTaken);
      return `data:image/png;base64,${btoa("b")}`;
    });
    const shots = await collect_3d_snapshots_in_turns();
    expect([...shots.keys()]).toEqual(["a", "b"]);
    expect(new TextDecoder().decode(shots.get("b"))).toBe("b");
    expect(seen).toEqual([true]);
  });

  it("one frame's picture is drawn alone", () => {
    const drawn: string[] = [];
    for (const id of ["p", "q"]) {
      register(id, () => {
        drawn.push(id);
        return `data:image/png;base64,${btoa(id)}`;
      });
    }
    expect(new TextDecoder().decode(snapshot_3d("q"))).toBe("q");
    expect(snapshot_3d("none")).toBeUndefined();
    expect(drawn).toEqual(["q"]);
  });

  it("an unregistered frame gives no picture", () => {
    const off = register("g", () => `data:image/png;base64,${btoa("x")}`);
    off();
    expect(collect_3d_snapshots().has("g")).toBe(false);
  });
});
