import { create } from "zustand";
import type { LessonDocument } from "../document/types";
import type { AppError } from "../errors/appError";
import type { DataFolderState, Folder, LessonMeta, UpdateCheckResult } from "../ports/types";

export interface OpenTab {
  id: string;
  title: string;
}

export interface TabSnapshot {
  doc: LessonDocument;
  zoom: number;
  panX: number;
  panY: number;
}

export type SaveStatus =
  | { kind: "idle" }
  | { kind: "dirty" }
  | { kind: "saving" }
  | { kind: "saved"; atMs: number; checksum: string }
  | { kind: "error"; error: AppError };

export type ToastKind = "info" | "ok" | "error";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export type ModalName =
  | "settings"
  | "delete-data"
  | "nvidia"
  | "ai"
  | "web"
  | "new-lesson"
  | "formula"
  | "feedback"
  | "review";

export type RibbonTab = "home" | "insert" | "draw" | "math" | "view";

/** What other dialogs hand to the feedback form. */
export interface FeedbackDraft {
  category?: "bug" | "suggestion" | "ux" | "other";
  rating?: number | null;
  message?: string;
}

export const MAX_TOASTS = 3;

export interface AppState {
  lessons: LessonMeta[];
  folders: Folder[];
  trash: LessonMeta[];
  /** A refresh has filled the three library lists at least once. */
  libraryLoaded: boolean;
  /** The data folder as found at start; null until the core has answered. */
  dataFolder: DataFolderState | null;
  currentFolder: string | null;
  drawerOpen: boolean;
  openTabs: OpenTab[];
  activeTabId: string | null;
  tabSnapshots: Record<string, TabSnapshot>;
  ribbonTab: RibbonTab;
  ribbonCollapsed: boolean;
  drawDetached: boolean;
  outlineOpen: boolean;
  outlineTab: string;
  showRuler: boolean;
  commandSearchOpen: boolean;
  saveHistoryOpen: boolean;
  updatePopoverOpen: boolean;
  updateInfo: UpdateCheckResult | null;
  // The last check failed: what the popover shows then is no answer.
  updateCheckFailed: boolean;
  updateChecking: boolean;
  updateInstalling: boolean;
  presenting: boolean;
  assistantOpen: boolean;
  modal: ModalName | null;
  feedbackDraft: FeedbackDraft | null;
  saveStatus: SaveStatus;
  toasts: Toast[];
}

export interface AppActions {
  setLibrary(partial: Partial<Pick<AppState, "lessons" | "folders" | "trash">>): void;
  setDataFolder(dataFolder: DataFolderState): void;
  setCurrentFolder(id: string | null): void;
  setDrawerOpen(open: boolean): void;
  upsertTab(id: string, title: string, makeActive?: boolean): void;
  updateTabTitle(id: string, title: string): void;
  saveTabSnapshot(id: string, snapshot: TabSnapshot): void;
  removeTab(id: string): string | null;
  setActiveTabId(id: string | null): void;
  clearAllTabs(): void;
  setRibbonTab(tab: RibbonTab): void;
  setRibbonCollapsed(collapsed: boolean): void;
  setDrawDetached(detached: boolean): void;
  setOutlineOpen(open: boolean): void;
  setOutlineTab(tab: string): void;
  setShowRuler(show: boolean): void;
  setCommandSearchOpen(open: boolean): void;
  setSaveHistoryOpen(open: boolean): void;
  setUpdatePopoverOpen(open: boolean): void;
  setUpdateInfo(info: UpdateCheckResult | null): void;
  setUpdateCheckFailed(): void;
  setUpdateChecking(checking: boolean): void;
  setUpdateInstalling(installing: boolean): void;
  setPresenting(presenting: boolean): void;
  setAssistantOpen(open: boolean): void;
  openModal(name: ModalName | null): void;
  openFeedbackWithDraft(draft: FeedbackDraft): void;
  clearFeedbackDraft(): void;
  setSaveStatus(status: SaveStatus): void;
  toast(kind: ToastKind, text: string): void;
  dismissToast(id: number): void;
}

export type AppStore = AppState & AppActions;

export function initialAppState(): AppState {
  return {
    lessons: [],
    folders: [],
    trash: [],
    libraryLoaded: false,
    dataFolder: null,
    currentFolder: null,
    drawerOpen: false,
    openTabs: [],
    activeTabId: null,
    tabSnapshots: {},
    ribbonTab: "draw",
    ribbonCollapsed: false,
    drawDetached: false,
    outlineOpen: true,
    outlineTab: "pages",
    showRuler: true,
    commandSearchOpen: false,
    saveHistoryOpen: false,
    updatePopoverOpen: false,
    updateInfo: null,
    updateCheckFailed: false,
    updateChecking: false,
    updateInstalling: false,
    presenting: false,
    assistantOpen: false,
    modal: null,
    feedbackDraft: null,
    saveStatus: { kind: "idle" },
    toasts: [],
  };
}

// Toast numbers run for the page's life, across store resets.
let toastCounter = 0;

export const useAppStore = create<AppStore>()((set, get) => ({
  ...initialAppState(),
  setLibrary: (partial) => set({ ...partial, libraryLoaded: true }),
  setDataFolder: (dataFolder) => set({ dataFolder }),
  setCurrentFolder: (currentFolder) => set({ currentFolder }),
  setDrawerOpen: (drawerOpen) => set({ drawerOpen }),
  upsertTab: (id, title, makeActive = true) =>
    set((s) => {
      const at = s.openTabs.findIndex((t) => t.id === id);
      let openTabs = s.openTabs;
      if (at < 0) openTabs = [...s.openTabs, { id, title }];
      else if (s.openTabs[at].title !== title) {
        openTabs = s.openTabs.map((t, i) => (i === at ? { id, title } : t));
      }
      return { openTabs, activeTabId: makeActive ? id : s.activeTabId };
    }),
  updateTabTitle: (id, title) =>
    set((s) => ({ openTabs: s.openTabs.map((t) => (t.id === id ? { id, title } : t)) })),
  saveTabSnapshot: (id, snapshot) => set((s) => ({ tabSnapshots: { ...s.tabSnapshots, [id]: snapshot } })),
  removeTab: (id) => {
    const s = get();
    const at = s.openTabs.findIndex((t) => t.id === id);
    if (at < 0) return s.activeTabId;
    const openTabs = s.openTabs.filter((t) => t.id !== id);
    const tabSnapshots = { ...s.tabSnapshots };
    delete tabSnapshots[id];
    let activeTabId = s.activeTabId;
    if (openTabs.length === 0) activeTabId = null;
    else if (s.activeTabId === id) activeTabId = openTabs[Math.min(at, openTabs.length - 1)].id;
    set({ openTabs, tabSnapshots, activeTabId });
    return activeTabId;
  },
  setActiveTabId: (activeTabId) => set({ activeTabId }),
  clearAllTabs: () => set({ openTabs: [], tabSnapshots: {}, activeTabId: null }),
  setRibbonTab: (ribbonTab) => set({ ribbonTab, ribbonCollapsed: false }),
  setRibbonCollapsed: (ribbonCollapsed) => set({ ribbonCollapsed }),
  setDrawDetached: (drawDetached) => set({ drawDetached }),
  setOutlineOpen: (outlineOpen) => set({ outlineOpen }),
  setOutlineTab: (outlineTab) => set({ outlineTab }),
  setShowRuler: (showRuler) => set({ showRuler }),
  setCommandSearchOpen: (commandSearchOpen) => set({ commandSearchOpen }),
  setSaveHistoryOpen: (open) =>
    set(open ? { saveHistoryOpen: true, updatePopoverOpen: false } : { saveHistoryOpen: false }),
  setUpdatePopoverOpen: (open) =>
    set(open ? { updatePopoverOpen: true, saveHistoryOpen: false } : { updatePopoverOpen: false }),
  setUpdateInfo: (updateInfo) => set({ updateInfo, updateCheckFailed: false }),
  setUpdateCheckFailed: () => set({ updateCheckFailed: true }),
  setUpdateChecking: (updateChecking) => set({ updateChecking }),
  setUpdateInstalling: (updateInstalling) => set({ updateInstalling }),
  setPresenting: (presenting) => set({ presenting }),
  setAssistantOpen: (assistantOpen) => set({ assistantOpen }),
  openModal: (modal) => set(modal === "feedback" ? { modal } : { modal, feedbackDraft: null }),
  openFeedbackWithDraft: (feedbackDraft) => set({ modal: "feedback", feedbackDraft }),
  clearFeedbackDraft: () => set({ feedbackDraft: null }),
  setSaveStatus: (saveStatus) => set({ saveStatus }),
  toast: (kind, text) => {
    toastCounter += 1;
    const toast = { id: toastCounter, kind, text };
    set((s) => ({ toasts: [...s.toasts.slice(-(MAX_TOASTS - 1)), toast] }));
  },
  dismissToast: (id) =>
    set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : {})),
}));
