// What the views and commands reach the core through; the shell builds one
// set per page load and hands it down.
import type { BoardEngine } from "../board/engine";
import type { AssetRef } from "../document/types";
import type { AccountService } from "./account";
import type { AiService } from "./ai";
import type { AssistantService } from "./assistant";
import type { HandwritingService } from "./handwriting";
import type { FeedbackService } from "./feedback";
import type { LessonService } from "./lessons";
import type { PendingService } from "./pending";
import type { TelemetryService } from "./telemetry";
import type { UpdaterService } from "./updater";

export interface Services {
  engine: BoardEngine;
  lessons: LessonService;
  io: PendingService;
  handwriting: HandwritingService;
  ai: AiService;
  assistant: AssistantService;
  account: AccountService;
  updater: UpdaterService;
  feedback: FeedbackService;
  telemetry: TelemetryService;
  readAsset: (ref: AssetRef) => Promise<Uint8Array>;
  isDesktop: boolean;
}
