// The command dispatcher: the table of named command bodies and the start of
// each call on the worker pool. It is generic over what a body is handed, so
// the transport knows nothing of the services; commands/ binds it to the
// program's state.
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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/args.h"
#include "ipc/message.h"
#include "ipc/thread_pool.h"

namespace vellora {

// The two pools commands run on: the workers for every command task, and the
// blocking pool for the jobs of the few commands that wait on outside work
// (recognition, AI, downloads, feedback) and may be abandoned by them.
struct Runtime {
  ThreadPool workers{4};
  ThreadPool blocking{2};
};

// True when `name` has a length a command name may have.
bool command_name_length_fits(std::string_view name);

template <class Context>
class BasicCommandTable {
 public:
  using Handler = std::function<IpcReply(Context&)>;
  void add(std::string name, Handler handler) {
    by_length_[name.size()].insert_or_assign(name, handler);
    handlers_.insert_or_assign(std::move(name), std::move(handler));
  }
  // The table's entry and its own name text, or nullptr.
  const std::pair<const std::string, Handler>* find(std::string_view name) const {
    if (!command_name_length_fits(name)) return nullptr;
    auto bucket = by_length_.find(name.size());
    if (bucket == by_length_.end()) return nullptr;
    auto it = bucket->second.find(name);
    return it == bucket->second.end() ? nullptr : &*it;
  }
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

// Starts `body` on `workers` and answers through `reply`: a refused argument
// with its refusal text, a panic reported and answered, a pool that cannot
// start a thread with a refusal. `name` outlives the call (the table owns it).
void start_command(ThreadPool& workers, const std::string& name, std::function<IpcReply()> body, ReplyFn reply);

template <class Context>
class BasicDispatcher {
 public:
  // Builds what a body is handed from its request and the table's own name
  // text; both outlive the body.
  using Bind = std::function<Context(const IpcRequest&, std::string_view)>;

  BasicDispatcher(const BasicCommandTable<Context>& table, ThreadPool& workers, Bind bind)
      : table_(table), workers_(workers), bind_(std::move(bind)) {}
  // True when the command exists and its task was started; otherwise the
  // refusal has already been sent through `reply`.
  bool invoke(IpcRequest request, ReplyFn reply) {
    const auto* entry = table_.find(request.command);
    if (!entry) {
      reply(IpcReply::refusal("Command " + request.command + " not found"));
      return false;
    }
    if (closed_.load()) {
      reply(IpcReply::refusal("Command " + request.command + " refused: the program is closing"));
      return false;
    }
    auto shared = std::make_shared<IpcRequest>(std::move(request));
    start_command(
        workers_, entry->first,
        [this, entry, shared] {
          Context ctx = bind_(*shared, entry->first);
          return entry->second(ctx);
        },
        std::move(reply));
    return true;
  }
  // From now on every call is refused and runs nothing; calls already
  // started run on.
  void close() { closed_.store(true); }

 private:
  const BasicCommandTable<Context>& table_;
  ThreadPool& workers_;
  Bind bind_;
  std::atomic<bool> closed_{false};
};

}  // namespace vellora
