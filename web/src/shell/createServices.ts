import { BoardEngine } from "../board/engine";
import { settledBlockSizes } from "../board/blockSize";
import { buildPlaceholderLesson } from "../document/build";
import { PLACEHOLDER_ID, type BackgroundAsset } from "../document/types";
import { newId } from "../document/ids";
import { createBoardRenderer } from "../render/renderer";
import { drawPagePicture, pagesAhead, rasterisePage, strokesToPng, studySheetPages } from "../render/raster";
import { createIpcPorts } from "../ports/ipcPorts";
import { createHttpInvoker, hostIpcConfig } from "../ports/transport";
import type { CorePorts } from "../ports/types";
import { previewBackend } from "../preview/backend";
import { createPreviewState } from "../preview/state";
import { useAppStore } from "../stores/app";
import { startJob } from "../stores/jobs";
import { useBoardStore } from "../stores/board";
import { bindSettingsPersistence, useSettingsStore } from "../stores/settings";
import { windowClock, type Clock } from "../base/clock";
import { refreshLibrary } from "../library/refresh";
import type { RenderPdf } from "../pdf/render";
import { createAccountService } from "../services/account";
import { createAiService, type StrokesToPng } from "../services/ai";
import { createAssistantService } from "../services/assistant";
import { createHandwritingService } from "../services/handwriting";
import { createFeedbackService } from "../services/feedback";
import { createPictureImport } from "../services/io";
import { createLessonService, type LessonService } from "../services/lessons";
import { createMediaImport } from "../services/mediaImport";
import { createPageImport } from "../services/pageImport";
import { createPageExport, type FrameDrawer, type Rasteriser } from "../services/pdfExport";
import { createTelemetryService } from "../services/telemetry";
import type { IoService, Services } from "../services/types";
import { createUpdaterService } from "../services/updater";
import { placeTextBox } from "../widgets/textFocus";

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

/** The app's engine: returning to the stand-by lesson also empties the board store. */
class AppBoardEngine extends BoardEngine {
  override showPlaceholder(): void {
    super.showPlaceholder();
    useBoardStore.getState().setDoc(null);
  }
}

/** Decodes a page's background picture; any failure leaves the page without one. */
async function decodeBackground(bytes: Promise<Uint8Array>, asset: BackgroundAsset): Promise<ImageBitmap | null> {
  try {
    const data = await bytes;
    return await createImageBitmap(new Blob([data as BlobPart], { type: asset.mime }));
  } catch {
    return null;
  }
}

const makeId = (prefix: string) => newId(prefix);

/** Said when an insert found no free room on the part of the page the teacher sees. */
const PAGE_FULL = "Trang đã đầy — mục mới che một phần nội dung";
/** Said when the only room left hides an item whole, or has the new one hidden whole. */
const PAGE_FULL_WHOLE = "Trang đã đầy — mục mới che khuất hoàn toàn một mục đã có";

// Exported pages carry their paper labels in the language the teacher has
// chosen, and each formula in the box the board draws it in.
const rasteriser: Rasteriser = {
  rasterisePage,
  drawPagePicture,
  pagesAhead,
  studySheetPages,
  options: () => ({ locale: useSettingsStore.getState().locale, formulaBoxes: settledBlockSizes }),
};

// The 3-D library is loaded only when an export has a frame that is not on screen.
const drawFrameLazily: FrameDrawer = async (frame, readAsset) =>
  (await import("../widgets/frameScene")).drawFrameOffscreen(frame, readAsset);

const strokesPng: StrokesToPng = async (strokes) => (await strokesToPng(strokes))?.png ?? null;

// pdf.js is loaded only when a PDF is first imported.
const renderPdfLazily: RenderPdf = async (bytes, pageCap, onPage) =>
  (await import("../pdf/render")).renderPdf(bytes, pageCap, onPage);

/** Builds every service once per page load. */
export function createServices(options: ServiceOptions = {}): Services {
  bindSettingsPersistence();
  const clock = options.clock ?? windowClock;
  const chosen = options.ports
    ? { ports: options.ports, isDesktop: hostIpcConfig() !== null }
    : choosePorts(clock);
  const { ports, isDesktop } = chosen;

  const lessons: LessonService = createLessonService(ports.storage, clock, (status) => {
    useAppStore.getState().setSaveStatus(status);
    // The cards show the page count and date of what is on disk; a failed
    // refresh leaves the former lists, and the next save tries again.
    if (status.kind === "saved") refreshLibrary({ lessons }).catch(() => {});
  });
  const io: IoService = {
    ...createPictureImport(ports.files, ports.assets, makeId),
    ...createMediaImport(ports.files, ports.assets, ports.nvidia, makeId),
    ...createPageImport(ports.files, ports.assets, ports.presentation, renderPdfLazily, makeId, (label) => startJob(label, false)),
    ...createPageExport(ports.files, ports.assets, rasteriser, drawFrameLazily),
  };
  const handwriting = createHandwritingService(ports.handwriting, strokesPng, makeId);
  const ai = createAiService(ports.ai, strokesPng, makeId);
  const assistant = createAssistantService(ai, makeId);
  const account = createAccountService(ports.account, ports.files);
  const updater = createUpdaterService(ports.update);
  const feedback = createFeedbackService(ports.feedback);
  const telemetry = createTelemetryService(ports.telemetry);
  const engine: BoardEngine = new AppBoardEngine(buildPlaceholderLesson(), {
    renderer: createBoardRenderer(),
    loadBackground: (asset) => decodeBackground(ports.assets.read(engine.doc.id, asset), asset),
    onUi: (ui) => useBoardStore.getState().setUi(ui),
    onEvent: (event) => {
      if (event.type === "place-text") placeTextBox(engine, event, makeId);
      if (event.type === "insert-covers") useAppStore.getState().toast("info", event.whole ? PAGE_FULL_WHOLE : PAGE_FULL);
    },
    onDocChange: (doc, edit) => {
      useBoardStore.getState().setDoc(doc);
      if (doc.id === PLACEHOLDER_ID) return;
      // What drawing found out joins an edit still to be written, and is
      // otherwise written with the teacher's next one.
      if (edit) lessons.schedule(doc);
      else lessons.amend(doc);
    },
  });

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
