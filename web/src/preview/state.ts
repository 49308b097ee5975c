import type {
  CrashSummary,
  Folder,
  LessonMeta,
  QueuedFeedbackItem,
  RosterEntry,
} from "../ports/types";

export interface PreviewLesson {
  json: string;
  prev: string | null;
  meta: LessonMeta;
}

export interface SentFeedback {
  clientId: string;
  category: string;
  message: string;
  rating: number | null;
  includeDiagnostics: boolean;
}

export interface TelemetryEvent {
  eventName: string;
  payload: Record<string, unknown>;
  occurredAtMs: number;
}

/** Everything the preview backend keeps; lives in page memory only. */
export interface PreviewState {
  lessons: Map<string, PreviewLesson>;
  folders: Map<string, Folder>;
  assets: Map<string, Uint8Array>;
  roster: Map<string, RosterEntry>;
  consent: boolean;
  keys: Map<string, string>;
  feedbackQueue: QueuedFeedbackItem[];
  feedbackSubmitted: SentFeedback[];
  aiQuotaUsedToday: number;
  telemetryEnabled: boolean;
  telemetryEvents: TelemetryEvent[];
  lastCrash: CrashSummary | null;
}

export function createPreviewState(): PreviewState {
  return {
    lessons: new Map(),
    folders: new Map(),
    assets: new Map(),
    roster: new Map(),
    consent: false,
    keys: new Map(),
    feedbackQueue: [],
    feedbackSubmitted: [],
    aiQuotaUsedToday: 0,
    telemetryEnabled: true,
    telemetryEvents: [],
    lastCrash: null,
  };
}
