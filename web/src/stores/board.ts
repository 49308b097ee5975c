import { create } from "zustand";
import type { LessonDocument } from "../document/types";
import type { BoardUiState } from "../board/engine";

export type { BoardUiState };

export interface BoardStore {
  ui: BoardUiState | null;
  doc: LessonDocument | null;
  lastCommand: string | null;
  setUi(ui: BoardUiState | null): void;
  setDoc(doc: LessonDocument | null): void;
  setLastCommand(id: string | null): void;
}

export const useBoardStore = create<BoardStore>()((set) => ({
  ui: null,
  doc: null,
  lastCommand: null,
  setUi: (ui) => set({ ui }),
  setDoc: (doc) => set({ doc }),
  setLastCommand: (lastCommand) => set({ lastCommand }),
}));
