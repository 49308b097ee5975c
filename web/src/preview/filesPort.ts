// A plain browser has no file dialogs: picking answers as cancelled, and
// its drops carry their files themselves.
import { makeAppError } from "../errors/appError";
import type { FilesPort } from "../ports/types";
import { reject, run } from "./context";

export function previewFilesPort(): FilesPort {
  return {
    pickOpen: () => run(() => null),
    pickSave: () => run(() => null),
    readPicked: () => reject(makeAppError("E_TOKEN")),
    writePicked: () => reject(makeAppError("E_TOKEN")),
    importPickedAsset: () => reject(makeAppError("E_TOKEN")),
    takeDropped: () => run(() => ({ files: [], refused: 0, refusedNames: [] })),
  };
}
