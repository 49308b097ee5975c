// The pictures of the 3-D frames on screen. Each mounted frame registers a
// provider that renders it once and hands back its canvas as a PNG data URL;
// exports and the snapshot command collect them. Nothing here is stored.
import { nextTask } from "./nextTask";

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

function snapshotOf(provider: SnapshotProvider): Uint8Array | null {
  try {
    return decodeDataUrl(provider());
  } catch {
    return null;
  }
}

/** Frame id → PNG bytes of every registered frame; a provider that fails or answers something else is left out. */
export function collect_3d_snapshots(): Map<string, Uint8Array> {
  const out = new Map<string, Uint8Array>();
  for (const [id, provider] of providers) {
    const bytes = snapshotOf(provider);
    if (bytes) out.set(id, bytes);
  }
  return out;
}

/** The PNG bytes of one frame's picture, drawing only that frame; undefined when it has none. */
export function snapshot_3d(id: string): Uint8Array | undefined {
  const provider = providers.get(id);
  return (provider && snapshotOf(provider)) ?? undefined;
}

/**
 * The same pictures, one frame per task: drawing a frame can hold the window
 * for a while, so an export lets it breathe between frames. A frame removed
 * meanwhile is left out.
 */
export async function collect_3d_snapshots_in_turns(): Promise<Map<string, Uint8Array>> {
  const out = new Map<string, Uint8Array>();
  for (const [id, provider] of [...providers]) {
    if (out.size > 0) await nextTask();
    if (providers.get(id) !== provider) continue;
    const bytes = snapshotOf(provider);
    if (bytes) out.set(id, bytes);
  }
  return out;
}
