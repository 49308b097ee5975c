import { create } from "zustand";
import { translator, type Translate } from "../i18n";
import { loadReview, loadSettings, saveReview, saveSettings, browserStorage, type StorageSource } from "./persistence";
import { clampRating, defaultReviewState, recordPdfExport, type ReviewState } from "./review";
import { defaultUiSettings, UI_SETTING_KEYS, type UiSettings } from "../base/uiSettings";

export interface SettingsStore extends UiSettings {
  reviewState: ReviewState;
  /** Text lookup in the current language; re-created when the language changes. */
  t: Translate;
  update(partial: Partial<UiSettings>): void;
  recordPdfExportAndShouldPrompt(now?: number): boolean;
  snoozeReview(now?: number): void;
  dismissReviewForever(now?: number): void;
  completeReviewRating(rating: number, now?: number): void;
  resetReviewState(): void;
  setReviewState(state: ReviewState): void;
}

const initial = defaultUiSettings();

export const useSettingsStore = create<SettingsStore>()((set, get) => ({
  ...initial,
  reviewState: defaultReviewState(),
  t: translator(initial.locale),
  update: (partial) => set(partial),
  recordPdfExportAndShouldPrompt: (now = Date.now()) => {
    const { state, prompt } = recordPdfExport(get().reviewState, now);
    set({ reviewState: state });
    return prompt;
  },
  snoozeReview: (now = Date.now()) =>
    set({ reviewState: { ...get().reviewState, status: "later", lastPromptedAtMs: now } }),
  dismissReviewForever: (now = Date.now()) =>
    set({ reviewState: { ...get().reviewState, status: "never", lastPromptedAtMs: now } }),
  completeReviewRating: (rating, now = Date.now()) =>
    set({
      reviewState: { ...get().reviewState, lastRating: clampRating(rating), status: "rated", lastPromptedAtMs: now },
    }),
  resetReviewState: () => set({ reviewState: defaultReviewState() }),
  setReviewState: (reviewState) => set({ reviewState }),
}));

// Whatever path changes the language, the lookup follows it.
useSettingsStore.subscribe((state, prev) => {
  if (state.locale !== prev.locale && state.t === prev.t) {
    useSettingsStore.setState({ t: translator(state.locale) });
  }
});

export function currentUiSettings(state: SettingsStore = useSettingsStore.getState()): UiSettings {
  const out = {} as Record<string, unknown>;
  for (const key of UI_SETTING_KEYS) out[key] = state[key];
  return out as unknown as UiSettings;
}

let unbind: (() => void) | null = null;

/**
 * Loads both stored keys into the settings store, then writes both back after
 * every change. Run once per page load, before the services are built.
 */
export function bindSettingsPersistence(source: StorageSource = browserStorage): () => void {
  unbind?.();
  useSettingsStore.setState({ ...loadSettings(source), reviewState: loadReview(source) });
  const stop = useSettingsStore.subscribe((state) => {
    saveSettings(currentUiSettings(state), source);
    saveReview(state.reviewState, source);
  });
  unbind = stop;
  return () => {
    stop();
    if (unbind === stop) unbind = null;
  };
}
