import type { CrashSummary, TelemetryPort, TelemetryStatus } from "../ports/types";

export interface TelemetryService {
  track(eventName: string, payload?: Record<string, unknown>): Promise<boolean>;
  status(): Promise<TelemetryStatus>;
  setEnabled(enabled: boolean): Promise<TelemetryStatus>;
  recordError(module: string, code: string, detail: string): Promise<CrashSummary | null>;
  clearCrash(): Promise<void>;
}

/** Usage events and error records never fail the action that reports them. */
export function createTelemetryService(port: TelemetryPort): TelemetryService {
  return {
    track: (eventName, payload = {}) => port.track(eventName, payload).catch(() => false),
    status: () => port.status(),
    setEnabled: (enabled) => port.setEnabled(enabled),
    recordError: (module, code, detail) => port.recordError(module, code, detail).catch(() => null),
    clearCrash: () => port.clearCrash(),
  };
}
