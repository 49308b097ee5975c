import "./theme/index.css";
import { nextTask } from "./base/nextTask";
import { createIpcPorts } from "./ports/ipcPorts";
import { createHttpInvoker, hostIpcConfig } from "./ports/transport";
import { sendFirstRequests } from "./shell/firstRequests";

// The entry script stays small: in the window, the home screen's questions
// go to the core from here, while the app's module (most of the page's
// code) is still being fetched and compiled. The preview backend lives in
// that module, so the preview page asks once it runs.
const config = hostIpcConfig();
const early = config
  ? (() => {
      const ports = createIpcPorts(createHttpInvoker(config));
      const { storage } = ports;
      const first = sendFirstRequests({
        purgeExpired: storage.purgeExpired,
        list: storage.list,
        folders: storage.listFolders,
        listTrash: storage.listTrash,
        dataFolder: storage.dataFolder,
      });
      return { ports, first };
    })()
  : null;

// The app's module is asked for a task later, once the questions above have
// gone out: the window's host serves its requests in turn, and a command
// asked after the module's megabyte waited for all of it.
void nextTask()
  .then(() => import("./shell/mountApp"))
  .then(({ mountApp }) => mountApp(early));
