// The command dispatcher and the frames around command bodies.
//
// Promises:
//  - a name is matched exactly, by length (6..22 bytes) and then by bytes;
//    an unknown name is refused with "Command <name> not found" and runs
//    nothing;
//  - `invoke` only starts the call on the worker pool and never waits;
//  - once closed, every call is refused with "Command <name> refused: the
//    program is closing" and runs nothing;
//  - arguments that fail to decode are refused with the "invalid args …"
//    text: the body does not run and nothing is logged;
//  - a body that panics is reported to the crash hook and answered; locks it
//    held become broken; the process goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/args.h"
#include "ipc/message.h"
#include "ipc/thread_pool.h"
#include "services/state/app_state.h"
#include "util/panic.h"

namespace vellora {

// The two pools commands run on: the workers for every command task, and the
// blocking pool for the jobs of the few commands that wait on outside work
// (recognition, AI, downloads, feedback) and may be abandoned by them.
struct Runtime {
  ThreadPool workers{4};
  ThreadPool blocking{2};
};

struct CommandContext {
  AppState& state;
  Runtime& runtime;
  const IpcRequest& request;
  std::string_view name;  // the table's own text
};

class CommandTable {
 public:
  using Handler = std::function<IpcReply(CommandContext&)>;
  void add(std::string name, Handler handler);
  // The table's entry and its own name text, or nullptr.
  const std::pair<const std::string, Handler>* find(std::string_view name) const;
  std::size_t size() const { return handlers_.size(); }
  // Every name, in byte order.
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& entry : handlers_) out.push_back(entry.first);
    return out;
  }

 private:
  std::map<std::size_t, std::map<std::string, Handler, std::less<>>> by_length_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

class Dispatcher {
 public:
  Dispatcher(AppState& state, const CommandTable& table, Runtime& runtime);
  // True when the command exists and its task was started; otherwise the
  // refusal has already been sent through `reply`.
  bool invoke(IpcRequest request, ReplyFn reply);
  // From now on every call is refused and runs nothing; calls already
  // started run on.
  void close() { closed_.store(true); }

 private:
  AppState& state_;
  const CommandTable& table_;
  Runtime& runtime_;
  std::atomic<bool> closed_{false};
};

enum class LibraryAccess { None, Locked };

// A blocking job's panic, to the crash hook and standard error.
void report_blocking_panic(const std::exception& e);

// The body frame: timer, the library lock when asked, the service, then one
// command-log line written after the lock is released. Nothing runs once
// the data folder's name leads to a folder other than the one this process
// holds (see AppState), and a failure that the data folder caused by
// refusing writes is told as such (see explain_refused_write).
IpcReply run_logged(CommandContext& ctx, LibraryAccess access,
                    const std::function<Result<IpcReply>(IndexDb* db)>& service);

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
