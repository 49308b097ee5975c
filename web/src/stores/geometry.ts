// What the construction toolbar and the geometry layer share while the
// teacher builds a figure. None of it is saved with the lesson; it outlives a
// change of tool or page so a construction can go on where it stopped.
import { create } from "zustand";
import type { ConstructionMode } from "../math/geometry";

export type GeometryMode = "move" | ConstructionMode;

export interface GeometryStore {
  mode: GeometryMode;
  /** Objects chosen so far in the construction under way. */
  pending: string[];
  selected: string | null;
  panelOpen: boolean;
  setMode(mode: GeometryMode): void;
  setPending(pending: string[]): void;
  select(id: string | null): void;
  setPanelOpen(open: boolean): void;
}

export const useGeometryStore = create<GeometryStore>()((set) => ({
  mode: "segment",
  pending: [],
  selected: null,
  panelOpen: true,
  setMode: (mode) => set({ mode, pending: [], selected: null }),
  setPending: (pending) => set({ pending }),
  select: (selected) => set({ selected }),
  setPanelOpen: (panelOpen) => set({ panelOpen }),
}));
