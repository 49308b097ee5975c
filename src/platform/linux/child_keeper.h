// A child run under a keeper, so that nothing it starts outlives the run.
//
// A process group does not hold a child's helpers: a helper that calls
// setsid (or setpgid) leaves it, and the group kill at the end of a run
// misses it. The keeper is a process of the run's own, forked (never
// exec'd) from this one: it marks itself a child subreaper, so every
// process orphaned below the child is adopted by the keeper instead of by
// init, and it starts the child. When the child has ended, or the run asks
// (SIGTERM: a time-out, a cancel, the closing, or the run's thread gone),
// the keeper kills its children until it has none left: each killed
// process's own children come to it in turn. Only then does it exit, so
// once the run has reaped the keeper, nothing below it is alive.
//
// Between the fork and its exit the keeper runs in a copy of a process with
// many threads, so it calls only what is safe there: system calls, and no
// allocation. Everything it needs is prepared before the fork.
#pragma once

#include <sys/types.h>

#include <optional>

#include "util/unique_fd.h"

namespace vellora {

struct KeptChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // nullptr: this process's
  // The child's standard streams: the run's pipe ends, or -1 for the input
  // to be the null device. All of them are above 2 and close-on-exec.
  int input;
  int output;
  int error;
};

struct KeptChild {
  pid_t keeper = 0;  // 0 when no keeper was started
  // Where the keeper reports: the start, then the child's end.
  UniqueFd reports;
  int error = 0;  // why the child could not be started
};

// Starts the keeper and, through it, the child; blocks only until the child
// has been exec'd or has failed to be.
KeptChild start_kept_child(const KeptChildPlan& plan);

// Once the keeper has exited by itself: the child's wait status, or nothing
// when the keeper reported none (it was ended from outside).
std::optional<int> kept_child_status(int reports);

// Ends the keeper with the child and everything below it, and reaps it.
void end_kept_child(pid_t keeper);

}  // namespace vellora
