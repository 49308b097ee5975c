// Large request bodies to the desktop's ipc: scheme travel in parts. WebKit
// holds the page's thread for seconds when one fetch hands it tens of
// megabytes (a 39 MB PDF export: 1.5–3 s, from a worker too, since WebKit
// runs a worker's loads through the page's thread), and a few milliseconds
// per part of a few megabytes. The host joins the parts and answers the
// last one with the command's own reply.

/** Bodies larger than this go in parts of this size. */
export const PART_BYTES = 2 * 1024 * 1024;

/** Whether a body goes in parts: larger than one part, to the desktop's ipc: scheme. */
export function sendsInParts(url: string, body: unknown): body is Uint8Array {
  return body instanceof Uint8Array && body.byteLength > PART_BYTES && /^ipc:/i.test(url);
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
  body: Uint8Array,
): Promise<Response> {
  const upload = `${Date.now().toString(36)}-${nextUpload++}`;
  const count = Math.ceil(body.byteLength / PART_BYTES);
  for (let index = 0; ; index++) {
    const part = body.subarray(index * PART_BYTES, (index + 1) * PART_BYTES);
    const res = await send(url, {
      method: "POST",
      headers: { ...headers, "x-vellora-upload": upload, "x-vellora-part": `${index}/${count}` },
      body: part as unknown as BodyInit,
    });
    if (index === count - 1 || !res.ok) return res;
    await res.arrayBuffer();
  }
}
