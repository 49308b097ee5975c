import { describe, expect, it } from "vitest";
import { defaultClassroomTimer } from "../document/build";
import type { ClassroomTimer } from "../document/types";
import {
  close_timer,
  fair_pick,
  format_clock,
  pause_timer,
  picker_line,
  preset_timer,
  reset_timer,
  start_timer,
  timer_display,
} from "./classroom";

const T0 = 1_700_000_000_000;
const timer = (fields: Partial<ClassroomTimer> = {}): ClassroomTimer => ({ ...defaultClassroomTimer(), visible: true, ...fields });
const apply = (t: ClassroomTimer, change: Partial<ClassroomTimer>) => ({ ...t, ...change });

describe("classroom timer", () => {
  it.each([
    [0, "00:00"],
    [-3, "00:00"],
    [39.6, "00:40"],
    [59.4, "00:59"],
    [60, "01:00"],
    [6000, "100:00"],
  ])("shows %d seconds as %s", (sec, text) => {
    expect(format_clock(sec)).toBe(text);
  });

  it("pauses a 1-minute timer after 20.4 s at 39.6 s, shows 00:40, and resumes from there", () => {
    let t = apply(timer(), preset_timer(1));
    expect(t).toMatchObject({ initialSec: 60, remainingSec: 60, endsAtMs: null });
    t = apply(t, start_timer(t, T0));
    expect(t.endsAtMs).toBe(T0 + 60_000);
    t = apply(t, pause_timer(t, T0 + 20_400));
    expect(t.endsAtMs).toBeNull();
    expect(t.remainingSec).toBeCloseTo(39.6, 9);
    expect(timer_display(t, T0 + 99_999)).toEqual({ text: "00:40", warning: false });
    t = apply(t, start_timer(t, T0 + 30_000));
    expect(t.endsAtMs).toBeCloseTo(T0 + 69_600, 6);
  });

  it.each([
    ["running with 11 s left", 11_000, { text: "00:11", warning: false }],
    ["running with 9 s left", 9_000, { text: "00:09", warning: true }],
    ["running at 10 s", 10_000, { text: "00:10", warning: true }],
    ["running at zero", 0, { text: "Hết giờ!", warning: true }],
    ["running past zero", -5_000, { text: "Hết giờ!", warning: true }],
  ])("warns and ends: %s", (_name, leftMs, shown) => {
    expect(timer_display(timer({ remainingSec: 60, endsAtMs: T0 + leftMs }), T0)).toEqual(shown);
  });

  it("paused at zero shows 00:00 without the warning; reset and close stop it", () => {
    const ended = timer({ initialSec: 60, remainingSec: 60, endsAtMs: T0 - 1 });
    const paused = apply(ended, pause_timer(ended, T0));
    expect(paused.remainingSec).toBe(0);
    expect(timer_display(paused, T0)).toEqual({ text: "00:00", warning: false });
    expect(reset_timer(ended)).toEqual({ remainingSec: 60, endsAtMs: null });
    expect(close_timer()).toEqual({ visible: false, endsAtMs: null });
  });
});

describe("name picker", () => {
  const roster = (counts: number[]) => counts.map((pickCount, i) => ({ id: `r${i}`, displayName: `Tên ${i}`, pickCount }));

  it("with counts 2, 0, 1, 0 always picks one of the two with 0, in list order by the random number", () => {
    const list = roster([2, 0, 1, 0]);
    const picks = [0, 0.25, 0.49, 0.5, 0.75, 0.999].map((r) => fair_pick(list, () => r)?.id);
    expect(picks).toEqual(["r1", "r1", "r1", "r3", "r3", "r3"]);
  });

  it("with equal counts any entry can be picked; an empty list gives none", () => {
    const list = roster([1, 1, 1, 1, 1]);
    expect([0, 0.2, 0.4, 0.6, 0.8].map((r) => fair_pick(list, () => r)?.id)).toEqual(["r0", "r1", "r2", "r3", "r4"]);
    expect(fair_pick(list, () => 1)?.id).toBe("r0");
    expect(fair_pick([], () => 0.5)).toBeNull();
  });

  it.each([
    [null, 0, "Chưa có tên học sinh"],
    [null, 3, 'Bấm "Gọi tên"'],
    ["An", 3, "An"],
  ])("after picking %s from %d names the line says %s", (last, size, line) => {
    expect(picker_line(last, size)).toBe(line);
  });
});
