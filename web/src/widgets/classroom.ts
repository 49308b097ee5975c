// The classroom timer's arithmetic and the name picker's fair choice, apart
// from their cards. Time and chance come in as arguments so both can be
// driven exactly.
import type { ClassroomTimer } from "../document/types";
import type { RosterEntry } from "../ports/types";

export const PRESET_MINUTES = [1, 3, 5, 10] as const;
export const WARNING_SEC = 10;
export const TICK_MS = 250;
export const TIME_UP_TEXT = "Hết giờ!";
export const PICKER_NAME_MAX = 80;

export type TimerChange = Partial<Omit<ClassroomTimer, "visible" | "x" | "y">> & { visible?: boolean };

export const isRunning = (timer: ClassroomTimer) => timer.endsAtMs !== null;

/** Seconds left, possibly fractional; never below zero while running. */
export function remaining_sec(timer: ClassroomTimer, nowMs: number): number {
  if (timer.endsAtMs === null) return timer.remainingSec;
  return Math.max(0, (timer.endsAtMs - nowMs) / 1000);
}

/** "mm:ss" from whole seconds, minutes not limited to two digits. */
export function format_clock(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

export function timer_display(timer: ClassroomTimer, nowMs: number): { text: string; warning: boolean } {
  const left = remaining_sec(timer, nowMs);
  const running = isRunning(timer);
  return {
    text: running && left <= 0 ? TIME_UP_TEXT : format_clock(left),
    warning: running && left <= WARNING_SEC,
  };
}

export const close_timer = (): TimerChange => ({ visible: false, endsAtMs: null });
export const preset_timer = (minutes: number): TimerChange => ({ initialSec: minutes * 60, remainingSec: minutes * 60, endsAtMs: null });
export const pause_timer = (timer: ClassroomTimer, nowMs: number): TimerChange => ({ remainingSec: remaining_sec(timer, nowMs), endsAtMs: null });
export const start_timer = (timer: ClassroomTimer, nowMs: number): TimerChange => ({ endsAtMs: nowMs + timer.remainingSec * 1000 });
export const reset_timer = (timer: ClassroomTimer): TimerChange => ({ remainingSec: timer.initialSec, endsAtMs: null });

/** Among the least-picked entries, in list order, the one the random number falls on. */
export function fair_pick<T extends Pick<RosterEntry, "pickCount">>(entries: readonly T[], random: () => number): T | null {
  if (entries.length === 0) return null;
  const least = Math.min(...entries.map((e) => e.pickCount));
  const pool = entries.filter((e) => e.pickCount === least);
  const index = Math.floor(random() * pool.length) % pool.length;
  return pool[index];
}

/** What the picker's announcement line says. */
export function picker_line(lastPicked: string | null, listSize: number): string {
  if (lastPicked !== null) return lastPicked;
  return listSize === 0 ? "Chưa có tên học sinh" : 'Bấm "Gọi tên"';
}
