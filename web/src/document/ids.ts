// Element and page ids: prefix "_" time counter random, each part in base 36.
// Nothing checks uniqueness; the counter keeps two ids of the same
// millisecond apart and the random part keeps two page loads apart.

export interface IdSources {
  /** Wall clock in milliseconds; the board engine passes its own clock instead. */
  now: () => number;
  /** A number in [0, 1), as Math.random gives. */
  random: () => number;
}

const COUNTER_WRAP = 1_000_000;

export interface IdMaker {
  (prefix: string, time?: number): string;
}

export function createIdMaker(sources: IdSources): IdMaker {
  let counter = 0;
  return (prefix: string, time?: number): string => {
    counter = (counter + 1) % COUNTER_WRAP;
    const t = time ?? Math.floor(sources.now());
    const r = Math.floor(sources.random() * 1296);
    return `${prefix}_${t.toString(36)}${counter.toString(36)}${Math.min(r, 1295).toString(36)}`;
  };
}

/** The process-wide id maker. */
export const newId: IdMaker = createIdMaker({ now: () => Date.now(), random: Math.random });
