import { beforeEach, describe, expect, it } from "vitest";
import { TEXT_KEYS } from "../i18n";
import { en, vi } from "../i18n/tables";
import { initialAppState, useAppStore } from "./app";
import { loadReview, loadSettings, REVIEW_KEY, SETTINGS_KEY, type StorageLike } from "./persistence";
import { recordPdfExport, REVIEW_SNOOZE_MS } from "./review";
import { bindSettingsPersistence, useSettingsStore } from "./settings";

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage: StorageLike = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
  return { data, source: () => storage };
}

const failing = () => {
  throw new Error("SecurityError");
};

describe("settings persistence", () => {
  it.each([
    ["an unknown locale and size", '{"locale":"fr","fontScale":"huge","theme":"dark"}', { locale: "vi", fontScale: "normal", theme: "dark" }],
    ["a capitalised locale", '{"locale":"EN","fontScale":"xlarge"}', { locale: "vi", fontScale: "xlarge" }],
    ["text that is not JSON", "{nope", { locale: "vi", theme: "light" }],
    ["an out-of-range theme, kept as stored", '{"theme":"sepia","locale":"en"}', { theme: "sepia", locale: "en" }],
  ])("loads %s", (_name, stored, expected) => {
    expect(loadSettings(memory({ [SETTINGS_KEY]: stored }).source)).toMatchObject(expected);
  });

  it("falls back to defaults when storage refuses access", () => {
    expect(loadSettings(failing).locale).toBe("vi");
    expect(loadReview(failing).status).toBe("idle");
  });

  it("reads the review state field by field", () => {
    const source = memory({ [REVIEW_KEY]: '{"status":"maybe","pdfExportCount":2.7,"lastRating":6}' }).source;
    expect(loadReview(source)).toEqual({ pdfExportCount: 2, lastPromptedAtMs: null, status: "idle", lastRating: null });
  });

  it("writes both keys after every change, overwriting unreadable text", () => {
    const mem = memory({ [SETTINGS_KEY]: "not json" });
    const unbind = bindSettingsPersistence(mem.source);
    const t = useSettingsStore.getState().t;
    useSettingsStore.getState().update({ locale: "en" });
    expect(JSON.parse(mem.data.get(SETTINGS_KEY)!).locale).toBe("en");
    expect(JSON.parse(mem.data.get(REVIEW_KEY)!)).toEqual({ pdfExportCount: 0, lastPromptedAtMs: null, status: "idle", lastRating: null });
    expect(useSettingsStore.getState().t).not.toBe(t);
    expect(useSettingsStore.getState().t("settings.title")).toBe("Settings");
    unbind();
    useSettingsStore.getState().update({ locale: "vi" });
  });
});

describe("review decisions", () => {
  it("prompts after an export unless rated, never, or snoozed within 30 days", () => {
    const base = { pdfExportCount: 0, lastPromptedAtMs: null, status: "idle" as const, lastRating: null };
    expect(recordPdfExport(base, 10)).toEqual({ state: { ...base, pdfExportCount: 1, lastPromptedAtMs: 10 }, prompt: true });
    const later = { ...base, status: "later" as const, lastPromptedAtMs: 0 };
    expect(recordPdfExport(later, REVIEW_SNOOZE_MS - 1).prompt).toBe(false);
    expect(recordPdfExport(later, REVIEW_SNOOZE_MS).prompt).toBe(true);
    expect(recordPdfExport({ ...base, status: "never" }, 1).prompt).toBe(false);
  });
});

describe("app store", () => {
  beforeEach(() => useAppStore.setState(initialAppState()));

  it.each([
    ["the active middle tab", "b", "b", "c"],
    ["the active last tab", "c", "c", "b"],
    ["a tab that is not active", "a", "c", "c"],
    ["a tab that is not open", "z", "b", "b"],
  ])("removing %s", (_name, removed, active, expected) => {
    const s = useAppStore.getState();
    for (const id of ["a", "b", "c"]) s.upsertTab(id, id.toUpperCase());
    s.setActiveTabId(active);
    expect(useAppStore.getState().removeTab(removed)).toBe(expected);
    expect(useAppStore.getState().activeTabId).toBe(expected);
  });

  it("clears the active tab when the last one goes; upsert renames in place", () => {
    const s = useAppStore.getState();
    s.upsertTab("a", "A");
    s.upsertTab("b", "B", false);
    s.upsertTab("a", "A2");
    expect(useAppStore.getState().openTabs).toEqual([{ id: "a", title: "A2" }, { id: "b", title: "B" }]);
    expect(useAppStore.getState().activeTabId).toBe("a");
    s.removeTab("a");
    expect(s.removeTab("b")).toBeNull();
  });

  it("keeps the three newest toasts with increasing numbers", () => {
    const before = useAppStore.getState().toasts.length;
    expect(before).toBe(0);
    for (const n of [1, 2, 3, 4, 5]) useAppStore.getState().toast("info", `t${n}`);
    const toasts = useAppStore.getState().toasts;
    expect(toasts.map((t) => t.text)).toEqual(["t3", "t4", "t5"]);
    expect(toasts[2].id - toasts[0].id).toBe(2);
  });

  it("clears the feedback draft when another modal opens", () => {
    const s = useAppStore.getState();
    s.openFeedbackWithDraft({ category: "ux", rating: 5, message: "Hay" });
    expect(useAppStore.getState()).toMatchObject({ modal: "feedback", feedbackDraft: { category: "ux", rating: 5 } });
    s.openModal("feedback");
    expect(useAppStore.getState().feedbackDraft).not.toBeNull();
    s.openModal("settings");
    expect(useAppStore.getState().feedbackDraft).toBeNull();
  });

  it("never shows the save history and update popovers together", () => {
    const s = useAppStore.getState();
    s.setSaveHistoryOpen(true);
    s.setUpdatePopoverOpen(true);
    expect(useAppStore.getState()).toMatchObject({ saveHistoryOpen: false, updatePopoverOpen: true });
  });
});

describe("text tables", () => {
  it("hold the same keys in the same order in both languages", () => {
    expect(Object.keys(vi)).toEqual([...TEXT_KEYS]);
    expect(Object.keys(en)).toEqual([...TEXT_KEYS]);
  });

  it("name this system's own settings, not another's", () => {
    for (const table of [vi, en]) {
      for (const text of Object.values(table)) expect(text).not.toMatch(/Dynamic Type|iPad/);
    }
    expect(vi["settings.fontScale"]).toBe("Cỡ chữ giao diện");
  });
});
