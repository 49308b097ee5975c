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
import type { MediaImport } from "./mediaImport";
import type { PageImport } from "./pageImport";
import type { PageExport } from "./pdfExport";
import type { PictureImport } from "./io";
import type { TelemetryService } from "./telemetry";
import type { UpdaterService } from "./updater";

/** Everything that brings files into a lesson or writes one out. */
export type IoService = PictureImport & MediaImport & PageImport & PageExport;

export interface Services {
  engine: BoardEngine;
  lessons: LessonService;
  io: IoService;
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
