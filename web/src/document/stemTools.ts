// The lesson's measuring instruments. The stored form keeps null for a
// hidden instrument; the working form always has every field, so a hidden
// instrument comes back at its default place and size.
import type { StemTools } from "./types";

export type StemKey = keyof StemTools;
type Record_<K extends StemKey> = NonNullable<StemTools[K]>;

export const STEM_DEFAULTS: { readonly [K in StemKey]: Readonly<Record_<K>> } = {
  ruler: { x: 160, y: 420, angle: 0, length: 480 },
  protractor: { x: 520, y: 360, angle: 0, radius: 150 },
  compass: { x: 640, y: 300, radius: 120, angle: 0 },
  axes2d: { x: 200, y: 120, width: 520, height: 360, step: 40 },
};

export const STEM_KEYS = Object.keys(STEM_DEFAULTS) as StemKey[];

export type WorkingStemTools = { [K in StemKey]: Record_<K> & { visible: boolean } };

function loadOne<K extends StemKey>(key: K, stored: StemTools[K] | undefined): WorkingStemTools[K] {
  // A record written by hand or by an older build may miss fields or hold
  // other values; the defaults fill what is missing.
  const fields: Record<string, number> = { ...STEM_DEFAULTS[key] };
  if (stored) {
    for (const name of Object.keys(fields)) {
      const value = (stored as Record<string, unknown>)[name];
      if (typeof value === "number" && Number.isFinite(value)) fields[name] = value;
    }
  }
  return { ...(fields as Record_<K>), visible: Boolean(stored) } as WorkingStemTools[K];
}

export function load_stem_tools(stored: Partial<StemTools> | null | undefined): WorkingStemTools {
  return {
    ruler: loadOne("ruler", stored?.ruler),
    protractor: loadOne("protractor", stored?.protractor),
    compass: loadOne("compass", stored?.compass),
    axes2d: loadOne("axes2d", stored?.axes2d),
  };
}

function saveOne<K extends StemKey>(tool: WorkingStemTools[K]): StemTools[K] {
  if (!tool.visible) return null;
  const record: Record<string, unknown> = { ...tool };
  delete record.visible;
  return record as unknown as StemTools[K];
}

export function save_stem_tools(working: WorkingStemTools): StemTools {
  return {
    ruler: saveOne<"ruler">(working.ruler),
    protractor: saveOne<"protractor">(working.protractor),
    compass: saveOne<"compass">(working.compass),
    axes2d: saveOne<"axes2d">(working.axes2d),
  };
}

export function toggle_stem_tool(tools: StemTools, key: StemKey): StemTools {
  return { ...tools, [key]: tools[key] ? null : { ...STEM_DEFAULTS[key] } };
}
