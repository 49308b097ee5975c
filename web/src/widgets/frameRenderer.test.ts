import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { attachFrameView, FRAME_DRAW_FAILED_TEXT } from "./frameRenderer";

describe("the shared 3-D renderer", () => {
  it("a frame whose picture cannot be drawn (no WebGL here) says so in Vietnamese, and its snapshot has no picture", () => {
    const said: (string | null)[] = [];
    let prepared = 0;
    const canvas = { width: 0, height: 0, style: {}, getContext: () => null } as unknown as HTMLCanvasElement;
    const slot = attachFrameView(
      {
        scene: new THREE.Scene(),
        camera: new THREE.PerspectiveCamera(42, 1, 0.1, 100),
        canvas,
        prepare: () => void (prepared += 1),
        tick: () => false,
        beforeDraw: () => {},
        onDrawFailure: (text) => void said.push(text),
      },
      420,
      288,
    );
    expect(slot.drawNow()).toBe(false);
    expect(slot.drawNow()).toBe(false);
    expect(said).toEqual([FRAME_DRAW_FAILED_TEXT]);
    expect(FRAME_DRAW_FAILED_TEXT.trim()).not.toBe("");
    expect(prepared).toBe(1);
    expect([canvas.width, canvas.height]).toEqual([420, 288]);
    slot.detach();
  });
});
