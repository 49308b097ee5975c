import type { AssetRef } from "../document/types";
import { createIpcPorts } from "../ports/ipcPorts";
import { createHttpInvoker, hostIpcConfig } from "../ports/transport";
import type { CorePorts } from "../ports/types";
import { previewBackend } from "../preview/backend";
import { createPreviewState } from "../preview/state";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { bindSettingsPersistence } from "../stores/settings";
import { windowClock, type Clock } from "./clock";
import { createLessonService, type LessonService } from "./lessons";
import { pendingService, type PendingService } from "./pending";
import { createStandbyEngine, type BoardEngine } from "./standbyEngine";
import { createTelemetryService, type TelemetryService } from "./telemetry";
import { createUpdaterService, type UpdaterService } from "./updater";

export interface Services {
  engine: BoardEngine;
  lessons: LessonService;
  io: PendingService;
  handwriting: PendingService;
  ai: PendingService;
  assistant: PendingService;
  account: PendingService;
  updater: UpdaterService;
  feedback: PendingService;
  telemetry: TelemetryService;
  readAsset: (ref: AssetRef) => Promise<Uint8Array>;
  isDesktop: boolean;
}

export interface ServiceOptions {
  clock?: Clock;
  /** Overrides the choice between the host's IPC ports and the preview backend. */
  ports?: CorePorts;
}

/** Picks the ports: the host's bridge when one is injected, else the preview backend. */
export function choosePorts(clock: Clock): { ports: CorePorts; isDesktop: boolean } {
  const config = hostIpcConfig();
  if (config) return { ports: createIpcPorts(createHttpInvoker(config)), isDesktop: true };
  return { ports: previewBackend(createPreviewState(), clock), isDesktop: false };
}

/** Builds every service once per page load. */
export function createServices(options: ServiceOptions = {}): Services {
  bindSettingsPersistence();
  const clock = options.clock ?? windowClock;
  const chosen = options.ports
    ? { ports: options.ports, isDesktop: hostIpcConfig() !== null }
    : choosePorts(clock);
  const { ports, isDesktop } = chosen;

  const lessons = createLessonService(ports.storage, clock, (status) =>
    useAppStore.getState().setSaveStatus(status),
  );
  const io = pendingService({
    files: ports.files,
    assets: ports.assets,
    presentation: ports.presentation,
    nvidia: ports.nvidia,
  });
  const handwriting = pendingService({ handwriting: ports.handwriting });
  const ai = pendingService({ ai: ports.ai });
  const assistant = pendingService({ ai });
  const account = pendingService({ account: ports.account, files: ports.files });
  const updater = createUpdaterService(ports.update);
  const feedback = pendingService({ feedback: ports.feedback });
  const telemetry = createTelemetryService(ports.telemetry);
  const engine = createStandbyEngine((doc) => useBoardStore.getState().setDoc(doc));

  return {
    engine,
    lessons,
    io,
    handwriting,
    ai,
    assistant,
    account,
    updater,
    feedback,
    telemetry,
    readAsset: (ref) => ports.assets.read(engine.doc.id, ref),
    isDesktop,
  };
}
