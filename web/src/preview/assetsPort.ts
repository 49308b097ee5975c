// Asset bytes of the preview, kept in page memory per lesson.
import { makeAppError } from "../errors/appError";
import type { AssetsPort } from "../ports/types";
import { run, type PreviewContext } from "./context";

/** Asset hash of the preview: a 32-bit rolling hash, as 8 hex digits repeated 8 times. */
export function previewAssetHash(bytes: Uint8Array): string {
  let h = 0;
  for (const b of bytes) h = (h * 31 + b) % 0x1_0000_0000;
  return h.toString(16).padStart(8, "0").repeat(8);
}

// The core's extension table, so pictures and videos of the preview carry the
// same types as on the desktop.
const MIME_BY_EXT: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  pdf: "application/pdf",
  glb: "model/gltf-binary",
  obj: "model/obj",
  mp4: "video/mp4",
  webm: "video/webm",
};

function extMime(ext: string): string {
  return MIME_BY_EXT[ext] ?? "application/octet-stream";
}

export function previewAssetsPort(ctx: PreviewContext): AssetsPort {
  const read: AssetsPort["read"] = (lessonId, ref) =>
    run(() => {
      const bytes = ctx.state.assets.get(`${lessonId}/${ref.assetHash}`);
      if (!bytes) throw makeAppError("E_NOT_FOUND");
      return bytes.slice();
    });
  return {
    put: async (lessonId, given, givenExt) => {
      const bytes = given instanceof Blob ? new Uint8Array(await given.arrayBuffer()) : given;
      return run(() => {
        // Stored extensions are lower case, as the core stores them.
        const ext = givenExt.replace(/[A-Z]/g, (c) => c.toLowerCase());
        const assetHash = previewAssetHash(bytes);
        ctx.state.assets.set(`${lessonId}/${assetHash}`, bytes.slice());
        return { assetHash, ext, mime: extMime(ext), bytes: bytes.length };
      });
    },
    read,
    // Held in memory whole: the head is all of it.
    readHead: read,
  };
}
