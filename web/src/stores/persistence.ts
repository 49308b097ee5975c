// Local storage holds exactly two keys. Every access is guarded: a missing,
// full or refusing storage never stops the interface.
import { defaultReviewState, reviewFromStored, type ReviewState } from "./review";
import {
  defaultUiSettings,
  normaliseFontScale,
  normaliseLocale,
  UI_SETTING_KEYS,
  type UiSettings,
} from "../base/uiSettings";

export const SETTINGS_KEY = "vellora.settings.v2";
export const REVIEW_KEY = "vellora.review.v1";

export type StorageLike = Pick<Storage, "getItem" | "setItem">;
export type StorageSource = () => StorageLike | null | undefined;

export const browserStorage: StorageSource = () =>
  typeof window === "undefined" ? undefined : window.localStorage;

function read(source: StorageSource, key: string): string | null {
  try {
    return source()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(source: StorageSource, key: string, value: string): void {
  try {
    source()?.setItem(key, value);
  } catch {
    // a full or refusing storage drops the write
  }
}

export function loadSettings(source: StorageSource = browserStorage): UiSettings {
  const text = read(source, SETTINGS_KEY);
  if (!text) return defaultUiSettings();
  try {
    const stored: unknown = JSON.parse(text);
    const overlay = typeof stored === "object" && stored !== null && !Array.isArray(stored) ? stored : {};
    const merged = { ...defaultUiSettings(), ...overlay } as UiSettings;
    merged.locale = normaliseLocale(merged.locale);
    merged.fontScale = normaliseFontScale(merged.fontScale);
    return merged;
  } catch {
    return defaultUiSettings();
  }
}

export function saveSettings(settings: UiSettings, source: StorageSource = browserStorage): void {
  const out: Record<string, unknown> = {};
  for (const key of UI_SETTING_KEYS) out[key] = settings[key];
  write(source, SETTINGS_KEY, JSON.stringify(out));
}

export function loadReview(source: StorageSource = browserStorage): ReviewState {
  const text = read(source, REVIEW_KEY);
  if (!text) return defaultReviewState();
  try {
    return reviewFromStored(JSON.parse(text));
  } catch {
    return defaultReviewState();
  }
}

export function saveReview(state: ReviewState, source: StorageSource = browserStorage): void {
  const { pdfExportCount, lastPromptedAtMs, status, lastRating } = state;
  write(source, REVIEW_KEY, JSON.stringify({ pdfExportCount, lastPromptedAtMs, status, lastRating }));
}
