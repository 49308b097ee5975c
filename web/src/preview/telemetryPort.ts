// Usage events and the last crash summary of the preview, kept in page memory.
import { APP_VERSION } from "../config";
import { makeAppError } from "../errors/appError";
import type { TelemetryPort, TelemetryStatus } from "../ports/types";
import { run, type PreviewContext } from "./context";
import { redactDetail } from "./redact";

// The funnel events the core records, each with the properties it keeps.
const FUNNEL_EVENTS: ReadonlyMap<string, { props: readonly string[]; onceOnly: boolean }> = new Map([
  ["app_install", { props: ["os_major", "device_class"], onceOnly: true }],
  ["onboarding_complete", { props: ["selected_mode", "elapsed_sec"], onceOnly: false }],
  ["pdf_export_done", { props: ["page_bucket", "with_ai_sheet"], onceOnly: false }],
  ["first_stroke_aha", { props: ["used_pencil", "used_beautify", "elapsed_sec"], onceOnly: true }],
]);
const KEEP_MS = 14 * 24 * 60 * 60 * 1000;
const PROP_TEXT_MAX_CHARS = 64;

// Trimmed, redacted and cut to `limit` characters, as the core keeps texts.
const clean = (text: string, limit: number): string => Array.from(redactDetail(text.trim())).slice(0, limit).join("");

/** The properties an event keeps, as the core filters them: keys in byte order. */
export function filterEventProps(props: readonly string[], payload: unknown): Record<string, unknown> {
  const kept: Record<string, unknown> = {};
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return kept;
  for (const name of [...props].sort()) {
    if (!Object.prototype.hasOwnProperty.call(payload, name)) continue;
    const value = (payload as Record<string, unknown>)[name];
    if (typeof value === "boolean" || (typeof value === "number" && Number.isFinite(value))) {
      kept[name] = value;
    } else if (typeof value === "string") {
      kept[name] = clean(value, PROP_TEXT_MAX_CHARS);
    }
  }
  return kept;
}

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
        const event = FUNNEL_EVENTS.get(eventName);
        if (!event) {
          throw makeAppError("E_INPUT", `Sự kiện '${eventName}' không thuộc danh sách ${FUNNEL_EVENTS.size} sự kiện phễu hợp lệ`);
        }
        if (!ctx.state.telemetryEnabled) return false;
        if (event.onceOnly && ctx.state.telemetryEvents.some((e) => e.eventName === eventName)) return false;
        const now = ctx.clock.now();
        ctx.state.telemetryEvents = ctx.state.telemetryEvents.filter((e) => e.occurredAtMs >= now - KEEP_MS);
        ctx.state.telemetryEvents.push({ eventName, payload: filterEventProps(event.props, payload), occurredAtMs: now });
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
        const where = clean(module, 64);
        const kind = clean(code, 48);
        const cleaned = clean(detail, 400);
        const summary = {
          timestampMs: ctx.clock.now(),
          source: "frontend_error",
          appVersion: APP_VERSION,
          platform: "macos",
          location: where === "" ? null : where,
          message: kind === "" ? cleaned : `[${kind}] ${cleaned}`,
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
