// A text of megabytes (a lesson's JSON) held as its pieces in order. Joining
// or flattening such a text copies all of it into fresh memory in one step
// (tens to hundreds of milliseconds for 10 MB in Chromium); kept in pieces,
// each step that writes, quotes, encodes or sends it handles a piece at a
// time. Anything that needs the text whole (JSON.stringify, String()) still
// gets it.

function isHigh(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}

function isLow(c: number): boolean {
  return c >= 0xdc00 && c <= 0xdfff;
}

/** A text as its pieces in order; the text is their join. */
export class TextPieces {
  readonly length: number;

  constructor(readonly pieces: readonly string[]) {
    this.length = pieces.reduce((sum, piece) => sum + piece.length, 0);
  }

  /**
   * The text in slices of at most `maxChars` UTF-16 units (one more where a
   * surrogate pair straddles the cut), in order. No slice ends between the
   * halves of a pair, so each slice quotes and encodes as its part of the
   * whole text does; a pair parted by the pieces comes as a slice of its own.
   */
  *slices(maxChars: number): Generator<string> {
    const most = Math.max(1, maxChars);
    let carry = ""; // a high half that ended the previous piece
    for (const piece of this.pieces) {
      let at = 0;
      if (carry !== "" && piece.length > 0) {
        const pair = isLow(piece.charCodeAt(0));
        yield pair ? carry + piece[0] : carry;
        carry = "";
        if (pair) at = 1;
      }
      let stop = piece.length;
      if (stop > at && isHigh(piece.charCodeAt(stop - 1))) {
        stop -= 1;
        carry = piece[stop];
      }
      while (at < stop) {
        let end = Math.min(stop, at + most);
        if (end < stop && isHigh(piece.charCodeAt(end - 1)) && isLow(piece.charCodeAt(end))) end += 1;
        yield at === 0 && end === piece.length ? piece : piece.slice(at, end);
        at = end;
      }
    }
    if (carry !== "") yield carry;
  }

  toString(): string {
    return this.pieces.join("");
  }

  /** Written by JSON.stringify as the string it holds. */
  toJSON(): string {
    return this.toString();
  }
}
