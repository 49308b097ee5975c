import { makeAppError } from "../errors/appError";

export type PendingService = Readonly<Record<string, (...args: unknown[]) => Promise<never>>>;

/**
 * A service whose views are not all built yet. It is wired to its ports now so
 * the services container keeps its final shape; the operations already built
 * answer, and every other one rejects with E_UNSUPPORTED until it lands.
 */
export function pendingService(
  ports: Readonly<Record<string, unknown>>,
  built: object = {},
): PendingService {
  const unsupported = () => Promise.reject(makeAppError("E_UNSUPPORTED"));
  const ready = built as Readonly<Record<string | symbol, unknown>>;
  return new Proxy(Object.freeze({ ...ports }) as unknown as PendingService, {
    get: (_target, key) => {
      if (key === "then") return undefined;
      return Object.hasOwn(ready, key) ? ready[key] : unsupported;
    },
  });
}
