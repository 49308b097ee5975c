// Usage events and the last crash summary of the preview, kept in page memory.
import { APP_VERSION } from "../config";
import type { TelemetryPort, TelemetryStatus } from "../ports/types";
import { run, type PreviewContext } from "./context";
import { redactDetail } from "./redact";

const ONCE_ONLY_EVENTS = new Set(["app_install", "first_stroke_aha"]);

export function previewTelemetryPort(ctx: PreviewContext): TelemetryPort {
  const telemetryStatus = (): TelemetryStatus => ({
    enabled: ctx.state.telemetryEnabled,
    queuedCount: ctx.state.telemetryEvents.length,
    sentCount: 0,
    lastCrash: ctx.state.lastCrash,
  });

  return {
    track: (eventName, payload = {}) =>
      run(() => {
        if (!ctx.state.telemetryEnabled) return false;
        if (ONCE_ONLY_EVENTS.has(eventName) && ctx.state.telemetryEvents.some((e) => e.eventName === eventName)) {
          return false;
        }
        ctx.state.telemetryEvents.push({ eventName, payload: { ...payload }, occurredAtMs: ctx.clock.now() });
        return true;
      }),
    status: () => run(telemetryStatus),
    setEnabled: (enabled) =>
      run(() => {
        ctx.state.telemetryEnabled = enabled;
        return telemetryStatus();
      }),
    recordError: (module, code, detail) =>
      run(() => {
        const cleaned = redactDetail(detail);
        const summary = {
          timestampMs: ctx.clock.now(),
          source: "frontend_error",
          appVersion: APP_VERSION,
          platform: "macos",
          location: module === "" ? null : module,
          message: code === "" ? cleaned : `[${code}] ${cleaned}`,
        };
        ctx.state.lastCrash = summary;
        return summary;
      }),
    clearCrash: () =>
      run(() => {
        ctx.state.lastCrash = null;
      }),
  };
}
