import { readLibraryLists, type LibraryLists, type ListQuestions } from "../library/lists";
import type { DataFolderState } from "../ports/types";

/** What the page asks the core first, answered or on its way. */
export interface FirstAnswers {
  library: Promise<LibraryLists>;
  dataFolder: Promise<DataFolderState>;
}

/** The questions behind the home screen, as the lesson service or the storage port asks them. */
export interface LibraryQuestions extends ListQuestions {
  purgeExpired(): Promise<string[]>;
  dataFolder(): Promise<DataFolderState>;
}

/**
 * Sends the home screen's questions. The entry script asks them before the
 * app's module is fetched and compiled, which took the window hundreds of
 * milliseconds; the app takes the answers over when it runs.
 */
export function sendFirstRequests(ask: LibraryQuestions): FirstAnswers {
  // Lessons past their time in the trash go before the lists are read, so
  // the trash never shows one for a moment.
  const library = (async (): Promise<LibraryLists> => {
    await ask.purgeExpired();
    return readLibraryLists(ask);
  })();
  const dataFolder = ask.dataFolder();
  // Whoever takes the answers over reports a failure; until then it is not an
  // unhandled rejection.
  library.catch(() => undefined);
  dataFolder.catch(() => undefined);
  return { library, dataFolder };
}
