import type { UpdateCheckResult, UpdateInstallResult, UpdatePort } from "../ports/types";

export interface UpdaterService {
  check(): Promise<UpdateCheckResult>;
  checkSilently(): Promise<UpdateCheckResult | null>;
  install(): Promise<UpdateInstallResult>;
  openUrl(url: string): Promise<void>;
}

/** The core always uses its built-in feed: no address is ever passed. */
export function createUpdaterService(port: UpdatePort): UpdaterService {
  return {
    check: () => port.check(null),
    checkSilently: () => port.check(null).catch(() => null),
    install: () => port.install(null),
    openUrl: (url) => port.openUrl(url),
  };
}
