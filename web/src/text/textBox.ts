// How a typed text box lays out its text, shared by the box on the board and
// the page pictures of an export, so both break the lines at the same words.

/** Line height of a text box, in multiples of its font size. */
export const TEXT_BOX_LINE_HEIGHT = 1.25;
/** Padding inside the box's border, in page units. */
export const TEXT_BOX_PADDING = { x: 4, y: 2 };
export const TEXT_BOX_BORDER = 1;
/** From the box's edge to its text: padding and border. */
export const TEXT_BOX_INSET = { x: TEXT_BOX_PADDING.x + TEXT_BOX_BORDER, y: TEXT_BOX_PADDING.y + TEXT_BOX_BORDER };

/** The width its text has inside a box of the given width. */
export const textBoxTextWidth = (width: number) => Math.max(1, width - 2 * TEXT_BOX_INSET.x);

/**
 * Lines of a text box as the board shows them: each line break starts a line,
 * lines break at white space before the word that would run past `maxWidth`,
 * and a word wider than a whole line is broken between its characters.
 */
export function textBoxLines(text: string, maxWidth: number, measure: (text: string) => number): string[] {
  const lines: string[] = [];
  for (const paragraph of text.split(/\r?\n/)) {
    let line = "";
    for (const word of paragraph.split(/\s+/).filter((w) => w.length > 0)) {
      const joined = line ? `${line} ${word}` : word;
      if (measure(joined) <= maxWidth) {
        line = joined;
        continue;
      }
      if (line) lines.push(line);
      let rest = Array.from(word);
      while (rest.length > 1 && measure(rest.join("")) > maxWidth) {
        let n = 1;
        while (n + 1 < rest.length && measure(rest.slice(0, n + 1).join("")) <= maxWidth) n += 1;
        lines.push(rest.slice(0, n).join(""));
        rest = rest.slice(n);
      }
      line = rest.join("");
    }
    lines.push(line);
  }
  return lines;
}

/**
 * Where a text box stands once its text is `height` tall on a page
 * `pageHeight` tall: where it was while its bottom is on the page, else moved
 * up as far as it takes, but never above the page's top. A page picture is
 * cut at the page's edge, so a box that ran past it would lose its last lines
 * from every export. Only a box taller than the whole page still runs past
 * the bottom (see `textBoxOverflow`).
 */
export function textBoxTopOnPage(y: number, height: number, pageHeight: number): number {
  if (y + height <= pageHeight) return y;
  return Math.max(0, Math.min(y, pageHeight - height));
}

/** How far below the box's top the page ends, when its text runs past the page's bottom; null when it does not. */
export function textBoxOverflow(y: number, height: number, pageHeight: number): number | null {
  return y + height > pageHeight ? Math.max(0, pageHeight - y) : null;
}
