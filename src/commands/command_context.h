// What a command body is handed, and the frame every body runs in: the
// timer, the library lock when asked, the service, then one command-log
// line. The IPC dispatcher is generic over its context; this is where it is
// bound to the program's state.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"
#include "services/state/app_state.h"
#include "util/panic.h"

namespace vellora {

struct CommandContext {
  AppState& state;
  Runtime& runtime;
  const IpcRequest& request;
  std::string_view name;  // the table's own text
};

using CommandTable = BasicCommandTable<CommandContext>;
using Dispatcher = BasicDispatcher<CommandContext>;

enum class LibraryAccess { None, Locked };

// `error` with every mention of the folder's path through its lock
// (`held_dir`) told by the folder's name, for the teacher's eyes.
AppError named_error(const AppState& state, AppError error);

// A blocking job's panic, to the crash hook and standard error.
void report_blocking_panic(const std::exception& e);

// The body frame: timer, the library lock when asked, the service, then one
// command-log line written after the lock is released. Nothing runs once
// the data folder's name leads to a folder other than the one this process
// holds (see AppState), and a failure that the data folder caused by
// refusing writes is told as such (see explain_refused_write).
IpcReply run_logged(CommandContext& ctx, LibraryAccess access,
                    const std::function<Result<IpcReply>(IndexDb* db)>& service);

// The frame without its log line, for a command asked too often for the
// log to keep (whenever the window comes forward), and without the library
// lock.
IpcReply run_unlogged(CommandContext& ctx, const std::function<Result<IpcReply>()>& service);

// The frame, without the library lock, for a body whose work waits on the
// blocking pool: the folder is checked before the job starts. A job that
// ends by a panic answers `crash` and writes no log line.
IpcReply run_logged_blocking(CommandContext& ctx, std::function<Result<IpcReply>()> job, const AppError& crash);

// Writes the command-log line of a finished body started at `started`; none
// once the data folder's name leads elsewhere.
void log_result(CommandContext& ctx, std::chrono::steady_clock::time_point started, const Result<IpcReply>& result);

// Runs `job` on the blocking pool and waits for it. A job that ends by a
// panic fails the command with `crash_message` (E_IO) instead.
Result<IpcReply> run_blocking(CommandContext& ctx, std::function<Result<IpcReply>()> job,
                              const std::string& crash_message);

// As run_blocking, for a command that tells a job that did not complete
// apart from one that failed: nothing when the job ended by a panic (which
// has been reported to the crash hook).
template <class T>
std::optional<T> await_blocking(CommandContext& ctx, std::function<T()> job) {
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto future = promise->get_future();
  ctx.runtime.blocking.submit([promise, job = std::move(job)] {
    try {
      promise->set_value(job());
    } catch (const std::exception& e) {
      report_blocking_panic(e);
      promise->set_value(std::nullopt);
    }
  });
  return future.get();
}

}  // namespace vellora
