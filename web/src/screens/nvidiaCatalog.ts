// The model library's entries: readable names, subject groups, thumbnails on
// the hub, and the filter of the browser.
import { MODEL_HUB_ORIGIN } from "../ports/catalog";

export type ModelGroup = "lab-med" | "mechanics" | "electronics" | "general";

export interface CatalogEntry {
  id: string;
  label: string;
  category: ModelGroup;
  thumbnailUrl: string;
}

export const NVIDIA_CREDIT = "NVIDIA SimReady Assets — CC-BY-4.0";
export const MAX_CARDS = 120;

export const GROUP_LABELS: readonly [ModelGroup | "all", string][] = [
  ["all", "Tất cả"],
  ["lab-med", "Phòng thí nghiệm / Y sinh"],
  ["mechanics", "Cơ học"],
  ["electronics", "Điện tử"],
  ["general", "Khác"],
];

const GROUP_RULES: [Exclude<ModelGroup, "general">, (id: string) => boolean][] = [
  [
    "lab-med",
    (id) =>
      ["bottle_laboratory", "xray", "ct_", "anesthesia", "iv_pole"].some((p) => id.startsWith(p)) ||
      id.includes("hospital") ||
      id.includes("medical"),
  ],
  [
    "mechanics",
    (id) =>
      ["enginecomponent", "drivetrain", "brakesystem", "coolingsystem", "exhaustsystem", "airsystem", "conveyor", "bodypart"].some((p) =>
        id.startsWith(p),
      ),
  ],
  ["electronics", (id) => ["electricalsystem", "computer", "device", "tv_"].some((p) => id.startsWith(p))],
];

/** "airSystem_compressor_a01" → "air System compressor". */
export function modelLabel(id: string): string {
  return id
    .replace(/_[A-Za-z]\d+$/, "")
    .replace(/_/g, " ")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .replace(/ +/g, " ")
    .trim();
}

export function catalogEntry(id: string): CatalogEntry {
  const lower = id.toLowerCase();
  const category = GROUP_RULES.find(([, test]) => test(lower))?.[0] ?? "general";
  const path = encodeURIComponent(id);
  return {
    id,
    label: modelLabel(id),
    category,
    thumbnailUrl: `${MODEL_HUB_ORIGIN}/datasets/nvidia/simready-assets/resolve/main/${path}/simready_usd/.thumbs/256x256/sm_${path}_01.usd_light.png`,
  };
}

// Unlike the command search's folding, "đ" stays as typed: model ids are plain ASCII.
const fold = (text: string) =>
  text
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .trim();

/** The entries of a group whose label or id holds the query, in catalogue order. */
export function filterCatalog(entries: readonly CatalogEntry[], group: ModelGroup | "all", query: string): CatalogEntry[] {
  const q = fold(query);
  return entries.filter(
    (e) => (group === "all" || e.category === group) && (q === "" || e.label.toLowerCase().includes(q) || e.id.toLowerCase().includes(q)),
  );
}
