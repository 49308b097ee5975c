// Page backgrounds (imported PDF pages and pictures) decoded once and kept for
// the last few pages shown, so paging back and forth does not decode again.
import type { BackgroundAsset } from "../document/types";

export type Bitmap = CanvasImageSource;

export type BackgroundLoader = (asset: BackgroundAsset) => Promise<Bitmap | null>;

const BACKGROUND_CACHE = 6;

export class BackgroundCache {
  private readonly entries = new Map<string, Bitmap | null>();

  /** `loaded` runs once a picture arrives (or fails), so the page can be drawn again. */
  constructor(
    private readonly load: BackgroundLoader | undefined,
    private readonly loaded: () => void,
  ) {}

  /**
   * The decoded picture, or null while it loads or when it failed. A failed
   * picture stays null until newer ones push it out of the cache.
   */
  get(asset: BackgroundAsset): Bitmap | null {
    const key = `${asset.assetHash}#${asset.pageNumber ?? 0}`;
    if (this.entries.has(key)) {
      const value = this.entries.get(key) ?? null;
      this.entries.delete(key);
      this.entries.set(key, value);
      return value;
    }
    const load = this.load;
    if (!load) return null;
    this.entries.set(key, null);
    void load(asset)
      .catch(() => null)
      .then((bitmap) => {
        this.entries.set(key, bitmap);
        while (this.entries.size > BACKGROUND_CACHE) this.entries.delete(this.entries.keys().next().value as string);
        this.loaded();
      });
    return null;
  }

  /** Cached keys, least recently shown first. */
  keys(): IterableIterator<string> {
    return this.entries.keys();
  }
}
