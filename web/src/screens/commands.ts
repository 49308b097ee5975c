// Commands that the bars hand to the command dispatcher. Until the dispatcher
// and a command's own feature are in place, the command is recorded and the
// teacher is told plainly that it is not available yet.
import { makeAppError } from "../errors/appError";
import { reportError } from "../errors/report";
import { useBoardStore } from "../stores/board";

export function runCommand(id: string): void {
  useBoardStore.getState().setLastCommand(id);
  reportError(makeAppError("E_UNSUPPORTED"));
}
