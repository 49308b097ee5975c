// The reaper of one browser test file's process (fileEnd.mjs): waits for the
// pipe from it to close, which it does when that process ends however it
// ends, then kills each process group and each process marked as the
// file's, and removes each folder on its list.
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { killMarked } from "./fileEnd.mjs";

const folder = process.argv[2];
process.stdin.resume();
process.stdin.on("close", () => {
  let lines = [];
  try {
    lines = readFileSync(join(folder, "list"), "utf8").split("\n");
  } catch {
    // No list: nothing was started.
  }
  // What runs first, then the folders it may still have been writing.
  const entries = lines.map((line) => {
    const at = line.indexOf(" ");
    return [line.slice(0, at), line.slice(at + 1)];
  });
  for (const [what, value] of entries) {
    if (what === "group") {
      try {
        process.kill(-Number(value), "SIGKILL");
      } catch {
        // Ended already.
      }
    } else if (what === "mark") {
      const at = value.indexOf("=");
      killMarked(value.slice(0, at), value.slice(at + 1));
    }
  }
  for (const [what, value] of entries) if (what === "dir") rmSync(value, { recursive: true, force: true });
  rmSync(folder, { recursive: true, force: true });
});
