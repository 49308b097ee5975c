// Running a program as a child process whose output is captured.
//
// Promises:
//  - the program is started directly with its argument list and the
//    environment given, never through a shell;
//  - its standard output and error are read all the time, so a child that
//    writes more than a pipe holds never stalls; only the first
//    `*_max_bytes` of each are kept, the rest is read and dropped;
//  - the child leads a process group of its own; on a time-out, a cancel or
//    the closing that whole group is killed and the child reaped before the
//    run returns; with `end_descendants`, everything the child started is
//    gone too, also what left the group, and also when the child ended by
//    itself;
//  - the run's own descriptors are close-on-exec, so children started at the
//    same time by other threads never inherit them;
//  - SIGPIPE is ignored in this process from the first run on, so a child
//    that exits without reading its input never takes the program down; the
//    child itself starts with every signal at its default.
// The run blocks the calling thread and starts no thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/closing_flag.h"

namespace vellora {

struct ChildCommand {
  std::filesystem::path program;                     // started as it is: no search of PATH
  std::vector<std::string> args;                     // after the program's own name
  std::vector<std::string> env;                      // the child's whole environment, "NAME=value"
  std::optional<std::filesystem::path> working_dir;  // none: this process's
};

struct ChildRunOptions {
  // Written to the child's standard input, which is then closed; none: the
  // input is the null device.
  std::optional<std::string> input;
  std::size_t stdout_max_bytes = 2'097'152;
  std::size_t stderr_max_bytes = 2'097'152;
  // Over once strictly more than this has passed since the start; none: no
  // limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Read, never written; may be empty.
  std::shared_ptr<std::atomic<bool>> cancel;
  // The closing of the core the run works for ends it as a cancel would.
  ClosingWatch closing;
  // How often cancel, deadline and exit are looked at while nothing arrives.
  std::chrono::milliseconds poll_interval{50};
  // After the child has exited, how long its pipes are still read: a process
  // it started may hold them open.
  std::chrono::milliseconds drain_timeout{2000};
  // Nothing the child starts outlives the run, not even a process that
  // leaves its group or session (a converter's helper calling setsid): the
  // child runs under a keeper of the run's own that adopts whatever is
  // orphaned below it, and everything below the keeper is killed once the
  // child has ended, at the time-out, at a cancel and at the closing.
  bool end_descendants = false;
};

enum class ChildEnd {
  Exited,       // exit_code holds its status
  Signaled,     // killed by `signal`, not by this run
  TimedOut,     // killed by this run
  Cancelled,    // killed by this run, or never started: the flag was set
  StartFailed,  // `error` holds the system's reason
  WaitFailed,   // the child's state could not be read; `error` holds why
};

struct ChildResult {
  ChildEnd end = ChildEnd::StartFailed;
  // Also the id of its process group; 0 when none was started. With
  // `end_descendants` the keeper's, which leads a group of its own.
  int pid = 0;
  int exit_code = -1;
  int signal = 0;
  int error = 0;
  std::string out;  // raw bytes as the child wrote them, capped
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool exited_zero() const { return end == ChildEnd::Exited && exit_code == 0; }
};

ChildResult run_child(const ChildCommand& command, const ChildRunOptions& options);

// This process's environment as "NAME=value" texts, in its own order.
std::vector<std::string> current_environment();

// Idempotent and safe from any thread.
void ignore_sigpipe_process_wide();

// A regular file (links followed) with an execute bit: what may be started.
bool is_executable_file(const std::filesystem::path& path);

// A bare program name is looked for in the folders of PATH, as a shell
// would (an empty entry is the current folder); a name with a slash is used
// as it is. Either way only a file that may be started is found.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace vellora
