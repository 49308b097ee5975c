// The reaper of one browser test file's process (fileEnd.mjs): waits for the
// pipe from it to close, which it does when that process ends however it
// ends, then kills each process group and removes each folder on its list.
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

const folder = process.argv[2];
process.stdin.resume();
process.stdin.on("close", () => {
  let lines = [];
  try {
    lines = readFileSync(join(folder, "list"), "utf8").split("\n");
  } catch {
    // No list: nothing was started.
  }
  for (const line of lines) {
    const [what, ...rest] = line.split(" ");
    const value = rest.join(" ");
    if (what === "group") {
      try {
        process.kill(-Number(value), "SIGKILL");
      } catch {
        // Ended already.
      }
    } else if (what === "dir") rmSync(value, { recursive: true, force: true });
  }
  rmSync(folder, { recursive: true, force: true });
});
