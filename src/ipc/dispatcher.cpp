#include "ipc/dispatcher.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <system_error>

#include "platform/data_folder_probe.h"
#include "util/clock.h"

namespace vellora {

void CommandTable::add(std::string name, Handler handler) {
  by_length_[name.size()].insert_or_assign(name, handler);
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

const std::pair<const std::string, CommandTable::Handler>* CommandTable::find(std::string_view name) const {
  if (name.size() < 6 || name.size() > 22) return nullptr;
  auto bucket = by_length_.find(name.size());
  if (bucket == by_length_.end()) return nullptr;
  auto it = bucket->second.find(name);
  return it == bucket->second.end() ? nullptr : &*it;
}

Dispatcher::Dispatcher(AppState& state, const CommandTable& table, Runtime& runtime)
    : state_(state), table_(table), runtime_(runtime) {}

bool Dispatcher::invoke(IpcRequest request, ReplyFn reply) {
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
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  auto task = [this, entry, shared, shared_reply] {
    CommandContext ctx{state_, runtime_, *shared, entry->first};
    IpcReply out;
    try {
      out = entry->second(ctx);
    } catch (const ArgsRefused& refused) {
      out = IpcReply::refusal(refused.what());
    } catch (const std::exception& e) {
      // The crash summary keeps the panic's own text; which command it hit
      // goes to standard error and the reply.
      report_panic_info(panic_info(e.what(), e));
      std::cerr << "command " << entry->first << " panicked: " << e.what() << std::endl;
      out = IpcReply::refusal("command " + entry->first + " panicked");
    }
    (*shared_reply)(std::move(out));
  };
  try {
    runtime_.workers.submit(std::move(task));
  } catch (const std::system_error& e) {
    report_panic(std::string("no thread for command ") + entry->first + ": " + e.what());
    (*shared_reply)(IpcReply::refusal("command " + entry->first + " could not start"));
  }
  return true;
}

IpcReply run_logged(CommandContext& ctx, LibraryAccess access,
                    const std::function<Result<IpcReply>(IndexDb* db)>& service) {
  auto started = std::chrono::steady_clock::now();
  Result<IpcReply> result = [&]() -> Result<IpcReply> {
    if (access == LibraryAccess::None) {
      // A body without the library lock may still write into the folder
      // (a picture goes into its lesson's folder before the lock is taken,
      // if it is at all): it meets the lock's check here.
      if (auto st = ctx.state.check_data_folder(); !st) return fail(st.error());
      return service(nullptr);
    }
    auto guard = ctx.state.lock_library();
    if (!guard) return fail(guard.error());
    return service(&**guard);
  }();
  if (!result) result = fail(explain_refused_write(ctx.state.data_dir, std::move(result.error())));
  log_result(ctx, started, result);
  return result ? std::move(*result) : IpcReply::error(result.error());
}

void log_result(CommandContext& ctx, std::chrono::steady_clock::time_point started, const Result<IpcReply>& result) {
  // The log lives in the data folder too: one that is no longer this
  // process's gets no line of it.
  if (!ctx.state.check_data_folder()) return;
  std::string_view code = result ? std::string_view("OK") : error_code_name(result.error().code);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ctx.state.command_log.log_command(ctx.state.clock->wall_ms(), ctx.name, code,
                                    static_cast<std::uint64_t>(elapsed.count()));
}

void report_blocking_panic(const std::exception& e) {
  report_panic_info(panic_info(e.what(), e));
  std::cerr << "blocking job panicked: " << e.what() << std::endl;
}

Result<IpcReply> run_blocking(CommandContext& ctx, std::function<Result<IpcReply>()> job,
                              const std::string& crash_message) {
  auto done = await_blocking(ctx, std::move(job));
  if (!done) return fail(app_error_new(ErrorCode::Io, crash_message));
  return std::move(*done);
}

}  // namespace vellora
