// Large request bodies to the desktop's ipc: scheme travel in parts. WebKit
// holds the page's thread for seconds when one fetch hands it tens of
// megabytes (a 39 MB PDF export: 1.5–3 s, from a worker too, since WebKit
// runs a worker's loads through the page's thread), and a few milliseconds
// per part of a few megabytes. The host joins the parts and answers the
// last one with the command's own reply.
import type { ByteChunks } from "../base/utf8InSlices";
import { bytesIn } from "./offThreadPost";

/** Bodies larger than this go in parts of this size. */
export const PART_BYTES = 2 * 1024 * 1024;

/** Whether a body goes in parts: bytes or byte chunks larger than one part, to the desktop's ipc: scheme. */
export function sendsInParts(url: string, body: unknown): body is Uint8Array | ByteChunks {
  return bytesIn(body) > PART_BYTES && /^ipc:/i.test(url);
}

/** The parts of a body, in order: views of one array (or of a lone chunk), or gathered from chunks a part at a time. */
function* partsOf(body: Uint8Array | ByteChunks): Generator<Uint8Array> {
  if (body instanceof Uint8Array) {
    for (let at = 0; at < body.byteLength; at += PART_BYTES) yield body.subarray(at, at + PART_BYTES);
    return;
  }
  if (body.length === 1) {
    yield* partsOf(body[0]);
    return;
  }
  let part = new Uint8Array(PART_BYTES);
  let filled = 0;
  for (const chunk of body) {
    for (let at = 0; at < chunk.byteLength; ) {
      const take = Math.min(PART_BYTES - filled, chunk.byteLength - at);
      part.set(chunk.subarray(at, at + take), filled);
      filled += take;
      at += take;
      if (filled === PART_BYTES) {
        yield part;
        part = new Uint8Array(PART_BYTES);
        filled = 0;
      }
    }
  }
  if (filled > 0) yield part.subarray(0, filled);
}

let nextUpload = 1;

type Send = (input: string, init: RequestInit) => Promise<Response>;

/**
 * POSTs `body` in order, one part at a time, each with the caller's headers;
 * answers with the last part's reply, or with the first part that was refused.
 */
export async function postInParts(
  send: Send,
  url: string,
  headers: Record<string, string>,
  body: Uint8Array | ByteChunks,
): Promise<Response> {
  const upload = `${Date.now().toString(36)}-${nextUpload++}`;
  const count = Math.ceil(bytesIn(body) / PART_BYTES);
  let index = 0;
  for (const part of partsOf(body)) {
    const res = await send(url, {
      method: "POST",
      headers: { ...headers, "x-vellora-upload": upload, "x-vellora-part": `${index}/${count}` },
      body: part as unknown as BodyInit,
    });
    if (index === count - 1 || !res.ok) return res;
    await res.arrayBuffer();
    index++;
  }
  throw new TypeError("an empty body has no parts");
}
