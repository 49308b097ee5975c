// Another commit's front-end source for the placement bench, with this
// tree's bench page in it, so that both trees build and place the same pages.
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** A copy of `rev`'s front-end source with this tree's bench page in it, so both trees build and place the same pages. */
export function otherTree(root, rev) {
  const dir = mkdtempSync(join(tmpdir(), "vellora-bench-placement-"));
  execFileSync("sh", ["-c", `git -C "$1" archive "$2" web/src | tar -x -C "$3"`, "sh", root, rev, dir]);
  symlinkSync(join(root, "web", "node_modules"), join(dir, "web", "node_modules"));
  mkdirSync(join(dir, "bench", "placement"), { recursive: true });
  cpSync(join(root, "bench", "placement", "page.ts"), join(dir, "bench", "placement", "page.ts"));
  return dir;
}

