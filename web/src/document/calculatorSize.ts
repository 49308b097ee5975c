// The calculator as the board draws it (the widget's styles): a card 280
// wide whose history grows with its results up to the list's eight rows, one
// row a result however long (a long expression is cut, not wrapped), above
// the input, the keypad and the actions row. Placement keeps other
// items off that card and the export draws it at that size, so that what it
// covers on the board it covers on paper too.
export const CALC_WIDTH = 280;
export const CALC_HEAD = 32;
export const CALC_ROW = 15;
export const CALC_ROWS_SHOWN = 8;
export const CALC_LIST_PAD = 4;
export const CALC_INPUT = 22;
export const CALC_GAP = 4;
export const CALC_KEYS = 214;
export const CALC_ACTIONS = 31;

/** The drawn height of a calculator with `rows` results in its history. */
export function calculator_height(rows: number): number {
  const list = 2 * CALC_LIST_PAD + CALC_ROW * Math.min(rows, CALC_ROWS_SHOWN);
  return CALC_HEAD + list + CALC_GAP + CALC_INPUT + CALC_GAP + CALC_KEYS + CALC_ACTIONS + 1;
}
