// TextEncoder takes a quarter of a second for the 10 MB text of a large
// lesson in one call; this encodes it a slice per task into the same bytes.
// The bytes stay in chunks, one per slice: joining them would copy them all
// in one step again.
import { nextTask } from "./nextTask";
import { TextPieces } from "./textPieces";

const SLICE_CHARS = 256 * 1024;

/** Bytes held as chunks in order. */
export type ByteChunks = readonly Uint8Array<ArrayBuffer>[];

/** new TextEncoder().encode(text) as chunks in order, a slice at a time with the window given a turn between slices. */
export async function utf8InSlices(
  text: string | TextPieces,
  sliceChars = SLICE_CHARS,
  yieldTask: () => Promise<void> = nextTask,
): Promise<ByteChunks> {
  const encoder = new TextEncoder();
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  const whole = text instanceof TextPieces ? text : new TextPieces([text]);
  // A cut between the halves of a surrogate pair would encode each as U+FFFD;
  // the slices never part one.
  for (const slice of whole.slices(sliceChars)) {
    if (chunks.length > 0) await yieldTask();
    chunks.push(encoder.encode(slice));
  }
  return chunks;
}

/** The chunks' bytes in one array, for a road that takes only one. */
export function joinBytes(chunks: ByteChunks): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.byteLength, 0));
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}
