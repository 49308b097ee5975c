export type AppMode = "note" | "teach";
export type InputMode = "auto" | "pen" | "both" | "touch";
export type RadialVariant = "A" | "B" | "C";
export type RadialEdge = "right" | "left";
export type Theme = "light" | "dark";
export type Locale = "vi" | "en";
export type FontScale = "normal" | "large" | "xlarge";

export interface UiSettings {
  appMode: AppMode;
  inputMode: InputMode;
  radialVariant: RadialVariant;
  radialEdge: RadialEdge;
  theme: Theme;
  locale: Locale;
  fontScale: FontScale;
  aiProvider: "gemini" | "openai" | "claude_cli" | "codex_cli" | "agy_cli";
  showAdvancedAiCli: boolean;
}

/** Defaults, in the order the settings are stored. */
export function defaultUiSettings(): UiSettings {
  return {
    appMode: "note",
    inputMode: "auto",
    radialVariant: "A",
    radialEdge: "right",
    theme: "light",
    locale: "vi",
    fontScale: "normal",
    aiProvider: "gemini",
    showAdvancedAiCli: false,
  };
}

export const UI_SETTING_KEYS = Object.keys(defaultUiSettings()) as (keyof UiSettings)[];

export function normaliseLocale(value: unknown): Locale {
  return value === "en" ? "en" : "vi";
}

export function normaliseFontScale(value: unknown): FontScale {
  return value === "large" || value === "xlarge" ? value : "normal";
}
