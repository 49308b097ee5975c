import { makeAppError } from "../errors/appError";

/** The dataset hub: the one host the web view's content policy lets the page connect to. */
export const MODEL_HUB_ORIGIN = "https://huggingface.co";
export const NVIDIA_CATALOG_URL = `${MODEL_HUB_ORIGIN}/api/datasets/nvidia/simready-assets/tree/main`;

export const FEATURED_MODELS = [
  "bottle_laboratory_a01",
  "CT_injection_system_a01",
  "Xray_machine_HVgenerator_a01",
  "anesthesia_machine_a01",
  "book_open_a01",
  "accessory_eyeglasses_a01",
  "IV_pole_a01",
  "airSystem_compressor_a01",
] as const;

/** Model ids of a hub listing: featured ones first, then the rest in listing order. */
export function catalogFromListing(listing: unknown): string[] {
  if (!Array.isArray(listing)) throw makeAppError("E_IO");
  const ids: string[] = [];
  for (const entry of listing) {
    if (typeof entry !== "object" || entry === null) continue;
    const { type, path } = entry as { type?: unknown; path?: unknown };
    if (type === "directory" && typeof path === "string" && !path.startsWith(".")) ids.push(path);
  }
  const featured = FEATURED_MODELS.filter((id) => ids.includes(id));
  const featuredSet = new Set<string>(featured);
  return [...featured, ...ids.filter((id) => !featuredSet.has(id))];
}

type FetchFn = (input: string) => Promise<Response>;

/** Keeps a successful listing for the page's life; a failure is retried next time. */
export function createCatalogLoader(fetchFn: FetchFn = (u) => fetch(u)): () => Promise<string[]> {
  let cached: string[] | null = null;
  return async () => {
    if (cached) return cached;
    let res: Response;
    try {
      res = await fetchFn(NVIDIA_CATALOG_URL);
    } catch {
      throw makeAppError("E_NETWORK", "Không tải được danh mục NVIDIA SimReady. Hãy kiểm tra mạng.");
    }
    if (!res.ok) throw makeAppError("E_PROVIDER", `Danh mục NVIDIA trả lỗi HTTP ${res.status}.`);
    let body: unknown;
    try {
      body = await res.json();
    } catch {
      throw makeAppError("E_IO");
    }
    cached = catalogFromListing(body);
    return cached;
  };
}
