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

export const COMPASS_MIN_RADIUS = 40;
export const COMPASS_MAX_RADIUS = 240;
/**
 * Grid lines closer than this run together on screen; a finer stored step
 * would only mount thousands of lines.
 */
export const AXES_MIN_STEP = 10;
/** The longest side an instrument takes: a few times the widest page the application builds. */
export const STEM_MAX_SIZE = 4000;
/** Positions stay on what the largest page (a big imported PDF page, 14 400 points at 1.2) can hold. */
export const STEM_REACH = 20_000;

type Range = readonly [number, number];
const POSITION: Range = [-STEM_REACH, STEM_REACH];
/** Angles are kept in [0, 360), as the turning buttons keep them. */
const ANGLE = "angle";

// Each stored number is held to what the instrument's controls can make of
// it, so no file can ask the board for millions of ticks or grid lines.
const STEM_RANGES: { readonly [K in StemKey]: { readonly [F in keyof Record_<K>]: Range | typeof ANGLE } } = {
  ruler: { x: POSITION, y: POSITION, angle: ANGLE, length: [100, STEM_MAX_SIZE] },
  protractor: { x: POSITION, y: POSITION, angle: ANGLE, radius: [COMPASS_MIN_RADIUS, STEM_MAX_SIZE / 2] },
  compass: { x: POSITION, y: POSITION, radius: [COMPASS_MIN_RADIUS, COMPASS_MAX_RADIUS], angle: ANGLE },
  axes2d: { x: POSITION, y: POSITION, width: [100, STEM_MAX_SIZE], height: [100, STEM_MAX_SIZE], step: [AXES_MIN_STEP, STEM_MAX_SIZE] },
};

export type WorkingStemTools = { [K in StemKey]: Record_<K> & { visible: boolean } };

/**
 * One instrument's fields from a stored record: the defaults where a field is
 * missing or not a number (or an infinite angle), every number held to its range.
 */
export function clamp_stem_record<K extends StemKey>(key: K, stored: unknown): Record_<K> {
  const fields: Record<string, number> = { ...STEM_DEFAULTS[key] };
  const record = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
  for (const [name, range] of Object.entries(STEM_RANGES[key]) as [string, Range | typeof ANGLE][]) {
    const value = record[name];
    if (typeof value !== "number" || Number.isNaN(value)) continue;
    if (range !== ANGLE) fields[name] = Math.min(range[1], Math.max(range[0], value));
    else if (Number.isFinite(value)) fields[name] = ((value % 360) + 360) % 360;
  }
  return fields as Record_<K>;
}

/**
 * The stored form as a loaded lesson keeps it: a shown instrument's numbers
 * held to their ranges (other fields it stores stay), a hidden one null.
 */
export function normalise_stem_tools(stored: Partial<Record<StemKey, unknown>>): StemTools {
  const one = <K extends StemKey>(key: K): StemTools[K] => {
    const value = stored[key];
    if (!value) return null;
    const extra = typeof value === "object" ? (value as object) : {};
    return { ...extra, ...clamp_stem_record(key, value) } as StemTools[K];
  };
  return { ruler: one("ruler"), protractor: one("protractor"), compass: one("compass"), axes2d: one("axes2d") };
}

function loadOne<K extends StemKey>(key: K, stored: StemTools[K] | undefined): WorkingStemTools[K] {
  // A record written by hand or by an older build may miss fields or hold
  // other values; the defaults fill what is missing.
  return { ...clamp_stem_record(key, stored), visible: Boolean(stored) } as WorkingStemTools[K];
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
