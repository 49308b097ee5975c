import { makeAppError } from "../errors/appError";

export type PendingService = Readonly<Record<string, (...args: unknown[]) => Promise<never>>>;

/**
 * A service whose views are not built yet. It is wired to its ports now so the
 * services container keeps its final shape; each operation rejects with
 * E_UNSUPPORTED until the service itself lands.
 */
export function pendingService(ports: Readonly<Record<string, unknown>>): PendingService {
  const unsupported = () => Promise.reject(makeAppError("E_UNSUPPORTED"));
  return new Proxy(Object.freeze({ ...ports }) as unknown as PendingService, {
    get: (_target, key) => (key === "then" ? undefined : unsupported),
  });
}
