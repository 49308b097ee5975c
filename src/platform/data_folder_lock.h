// One process at a time works on a data folder.
//
// Start-up repairs (an interrupted restore finished or undone, unfinished
// saves settled, lesson folders reconciled with the index, expired trash
// purged) read whatever they find half-done as the leftovers of a process
// that ended; run beside a live process they would undo its work in
// progress. So every process (the program, each `vellora-cli` command,
// `serve`) holds this lock from before its first repair until it ends.
//
// The lock is an advisory `flock` on a descriptor of the folder itself: it
// leaves no file in the folder, and the kernel lets it go when the process
// ends, however it ends.
//
// Promises:
//  - held from a successful `take` until the object goes;
//  - the descriptor is close-on-exec, so no child process ever holds it;
//  - two takes on one folder exclude each other inside one process too
//    (each opens the folder on its own);
//  - a folder still held when the wait is over is E_BUSY, retryable, with a
//    message that names the folder and says what to do.
//
// The lock holds the folder itself, whatever path reached it, while the
// process goes on building paths from the name it was given. Moved aside,
// replaced, or reached through a link pointed elsewhere, that name leads to
// a folder the lock does not hold, which another process may then take:
// `check_still_at` tells, and is asked before work in the folder. So that a
// piece of work that passed the check cannot go elsewhere when the name
// changes just after, the work itself goes through `held_path`: a path that
// the kernel resolves through the lock's own descriptor (as `openat` on it
// would), never through the name.
#pragma once

#include <chrono>
#include <filesystem>

#include "error/app_error.h"
#include "util/unique_fd.h"

namespace vellora {

class DataFolderLock {
 public:
  // Waits up to `wait` (tried again every 50 ms) for another holder to let
  // go; a zero wait tries once. The folder must exist.
  static Result<DataFolderLock> take(const std::filesystem::path& dir, std::chrono::milliseconds wait);
  // Whether some process holds the folder now (a folder that cannot be
  // opened is held by nobody). Only a hint: the holder may let go at once.
  static bool is_held(const std::filesystem::path& dir);
  // Whether `dir` still leads to the folder held (the path the lock was
  // taken on): nothing when it does; E_IO, not retryable, naming the folder
  // and telling to restart when it leads elsewhere or nowhere; the error of
  // the look-up for any other failure of it.
  Status check_still_at(const std::filesystem::path& dir) const;
  // The held folder as "/proc/P/fd/N", P this process and N the lock's
  // descriptor: every lookup under it starts at the folder held, whatever
  // its name now leads to, and it stays valid for as long as the lock. A
  // program this process runs and waits for (a converter, a package reader)
  // reaches it too; one that may outlive this process must be given the
  // name instead. When /proc does not show this process's descriptors (not
  // mounted, or another namespace's), `dir` itself, with the check as its
  // only guard.
  std::filesystem::path held_path(const std::filesystem::path& dir) const;
  // Takes the group's and others' bits off the held folder when this user
  // owns it; see private_folder.h.
  void close_to_others() const;

 private:
  explicit DataFolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vellora
