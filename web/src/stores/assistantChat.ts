// The assistant's conversation with the open notebook. It lives in memory
// only; opening another notebook starts a new generation, so an answer still
// on its way for the former one is dropped.
import { create } from "zustand";
import type { AppError } from "../errors/appError";

export const KEPT_ENTRIES = 60;

export interface ChatCard {
  title: string;
  detail: string;
}

export type ChatEntry =
  | { id: number; role: "user"; text: string }
  | {
      id: number;
      role: "assistant";
      text: string;
      cards: ChatCard[];
      rejected: { tool: string; reason: string }[];
      meta: string;
    }
  | { id: number; role: "error"; error: AppError };

export type NewChatEntry = ChatEntry extends infer E ? (E extends ChatEntry ? Omit<E, "id"> : never) : never;

export interface AssistantChat {
  lessonId: string | null;
  generation: number;
  entries: ChatEntry[];
  busy: boolean;
  push(entry: NewChatEntry): void;
  setBusy(busy: boolean): void;
  resetFor(lessonId: string | null): void;
}

let nextId = 1;

export const useAssistantChat = create<AssistantChat>()((set, get) => ({
  lessonId: null,
  generation: 0,
  entries: [],
  busy: false,
  push: (entry) => set({ entries: [...get().entries.slice(-KEPT_ENTRIES), { ...entry, id: nextId++ } as ChatEntry] }),
  setBusy: (busy) => set({ busy }),
  resetFor: (lessonId) => {
    if (lessonId === get().lessonId) return;
    set({ lessonId, generation: get().generation + 1, entries: [], busy: false });
  },
}));
