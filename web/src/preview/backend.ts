// The core's commands answered in page memory, for a plain browser. Answers
// have the core's shapes; what needs the operating system answers as
// cancelled or unsupported. Each port lives in its own file.
import type { CorePorts } from "../ports/types";
import type { Clock } from "../base/clock";
import { previewAccountPort } from "./accountPort";
import { previewAiPort } from "./aiPort";
import { previewAssetsPort } from "./assetsPort";
import { createPreviewContext } from "./context";
import { previewFeedbackPort } from "./feedbackPort";
import { previewFilesPort } from "./filesPort";
import { previewHandwritingPort } from "./handwritingPort";
import { previewNvidiaPort } from "./nvidiaPort";
import { previewPresentationPort } from "./presentationPort";
import type { PreviewState } from "./state";
import { previewStoragePort } from "./storagePort";
import { previewTelemetryPort } from "./telemetryPort";
import { previewUpdatePort } from "./updatePort";

export interface PreviewBackend extends CorePorts {
  /** The state now in use (replaced by erase level 2). */
  readonly state: () => PreviewState;
}

export function previewBackend(initial: PreviewState, clock: Pick<Clock, "now">): PreviewBackend {
  const ctx = createPreviewContext(initial, clock);
  return {
    state: () => ctx.state,
    storage: previewStoragePort(ctx),
    assets: previewAssetsPort(ctx),
    files: previewFilesPort(),
    presentation: previewPresentationPort(),
    handwriting: previewHandwritingPort(),
    ai: previewAiPort(ctx),
    nvidia: previewNvidiaPort(),
    account: previewAccountPort(ctx),
    update: previewUpdatePort(ctx),
    feedback: previewFeedbackPort(ctx),
    telemetry: previewTelemetryPort(ctx),
  };
}
