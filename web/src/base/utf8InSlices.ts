// TextEncoder takes a quarter of a second for the 10 MB text of a large
// lesson in one call; this encodes it a slice per task into the same bytes.
import { nextTask } from "./nextTask";

const SLICE_CHARS = 256 * 1024;

/** new TextEncoder().encode(text), a slice at a time with the window given a turn between slices. */
export async function utf8InSlices(
  text: string,
  sliceChars = SLICE_CHARS,
  yieldTask: () => Promise<void> = nextTask,
): Promise<Uint8Array<ArrayBuffer>> {
  const encoder = new TextEncoder();
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  let total = 0;
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + Math.max(1, sliceChars));
    // A cut between the halves of a surrogate pair would encode each as U+FFFD.
    const high = text.charCodeAt(end - 1);
    const low = text.charCodeAt(end);
    if (high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff) end += 1;
    const chunk = encoder.encode(text.slice(at, end));
    chunks.push(chunk);
    total += chunk.length;
    at = end;
    if (at < text.length) await yieldTask();
  }
  if (chunks.length === 1) return chunks[0];
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return bytes;
}
