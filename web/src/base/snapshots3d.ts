// The pictures of the 3-D frames on screen. Each mounted frame registers a
// provider that renders it once and hands back its canvas as a PNG data URL;
// exports and the snapshot command collect them. Nothing here is stored.

export type SnapshotProvider = () => string;

const providers = new Map<string, SnapshotProvider>();

/**
 * Registers the frame's provider. The returned function removes the entry only
 * while it still holds this provider, so a frame remounted under the same id
 * is not unregistered by its predecessor's teardown.
 */
export function register_3d_snapshot(id: string, provider: SnapshotProvider): () => void {
  providers.set(id, provider);
  return () => {
    if (providers.get(id) === provider) providers.delete(id);
  };
}

const DATA_URL = /^data:([^;,]+);base64,([A-Za-z0-9+/]*={0,2})$/;

function decodeDataUrl(text: unknown): Uint8Array | null {
  if (typeof text !== "string") return null;
  const match = DATA_URL.exec(text);
  if (!match) return null;
  try {
    const binary = atob(match[2]);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

/** Frame id → PNG bytes of every registered frame; a provider that fails or answers something else is left out. */
export function collect_3d_snapshots(): Map<string, Uint8Array> {
  const out = new Map<string, Uint8Array>();
  for (const [id, provider] of providers) {
    let url: unknown;
    try {
      url = provider();
    } catch {
      continue;
    }
    const bytes = decodeDataUrl(url);
    if (bytes) out.set(id, bytes);
  }
  return out;
}
