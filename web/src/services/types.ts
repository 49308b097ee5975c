// What the views and commands reach the core through; the shell builds one
// set per page load and hands it down.
import type { BoardEngine } from "../board/engine";
import type { AssetRef } from "../document/types";
import type { AccountService } from "./account";
import type { FeedbackService } from "./feedback";
import type { LessonService } from "./lessons";
import type { PendingService } from "./pending";
import type { TelemetryService } from "./telemetry";
import type { UpdaterService } from "./updater";

export interface Services {
  engine: BoardEngine;
  lessons: LessonService;
  io: PendingService;
  handwriting: PendingService;
  ai: PendingService;
  assistant: PendingService;
  account: AccountService;
  updater: UpdaterService;
  feedback: FeedbackService;
  telemetry: TelemetryService;
  readAsset: (ref: AssetRef) => Promise<Uint8Array>;
  isDesktop: boolean;
}
