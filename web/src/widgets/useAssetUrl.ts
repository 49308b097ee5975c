import { useEffect, useState } from "react";
import type { AssetRef } from "../document/types";

/**
 * An object address of a stored asset, typed with its MIME type: read once per
 * asset and released when the asset changes or the view goes away. Null until
 * the bytes arrive, and for good when reading fails (no retry).
 */
export function useAssetUrl(asset: AssetRef | undefined, read: (ref: AssetRef) => Promise<Uint8Array>): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const key = asset ? `${asset.assetHash}.${asset.ext}.${asset.mime}` : "";
  useEffect(() => {
    setUrl(null);
    if (!asset) return;
    let alive = true;
    let made: string | null = null;
    read(asset).then(
      (bytes) => {
        if (!alive) return;
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: asset.mime }));
        setUrl(made);
      },
      () => {},
    );
    return () => {
      alive = false;
      if (made) URL.revokeObjectURL(made);
    };
    // The key names the asset; a new reference object for the same asset is no change.
  }, [key]);
  return url;
}
