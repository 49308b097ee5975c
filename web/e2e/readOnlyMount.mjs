// A folder made read-only by a read-only bind mount over itself, which holds
// for root too; undone with `umount`.
import { execFileSync } from "node:child_process";

/** Runs `commands` in turn; the reason one failed, or null. */
function tryCommands(commands) {
  try {
    for (const [program, ...args] of commands) execFileSync(program, args, { stdio: ["ignore", "ignore", "pipe"] });
    return null;
  } catch (error) {
    return String(error.stderr || error.message).trim();
  }
}

/** Mounts `dir` read-only over itself; the reason it could not be, or null once it is. */
export function mountReadOnly(dir) {
  const refused = tryCommands([["mount", "--bind", dir, dir]]);
  if (refused) return `cannot bind-mount it: ${refused}`;
  const remount = tryCommands([["mount", "-o", "remount,bind,ro", dir]]);
  if (!remount) return null;
  execFileSync("umount", [dir]);
  return `cannot mount it read-only: ${remount}`;
}
