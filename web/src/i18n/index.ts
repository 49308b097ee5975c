import type { FontScale, Locale } from "../base/uiSettings";
import { en, vi, type TextKey, type TextTable } from "./tables";

export { TEXT_KEYS, type TextKey } from "./tables";

export const TABLES: Readonly<Record<Locale, TextTable>> = { vi, en };

/** Interface languages, in the order the settings offer them. */
export const LANGUAGES: readonly { id: Locale; label: string }[] = [
  { id: "vi", label: "Tiếng Việt" },
  { id: "en", label: "English" },
];

export const FONT_SCALES: readonly { id: FontScale; vi: string; en: string }[] = [
  { id: "normal", vi: "Mặc định (100%)", en: "Default (100%)" },
  { id: "large", vi: "Lớn (112%)", en: "Large (112%)" },
  { id: "xlarge", vi: "Rất lớn (125%)", en: "Extra Large (125%)" },
];

export type Translate = (key: TextKey) => string;

/** A lookup bound to one language; there is no fallback to the other table. */
export function translator(locale: Locale): Translate {
  const table = TABLES[locale];
  return (key) => table[key];
}

/** Label of a paper category: its table text when one exists, else the raw id. */
export function categoryLabel(t: Translate, category: string): string {
  const key = `paperCat.${category}`;
  return key in vi ? t(key as TextKey) : category;
}

export interface Localised {
  name_vi: string;
  name_en: string;
  description_vi: string;
  description_en: string;
}

export function localisedName(item: Localised, locale: Locale): string {
  return locale === "en" ? item.name_en : item.name_vi;
}

export function localisedDescription(item: Localised, locale: Locale): string {
  return locale === "en" ? item.description_en : item.description_vi;
}
