#include "commands/command_context.h"

#include <chrono>
#include <iostream>

#include "platform/data_folder_probe.h"
#include "util/clock.h"
#include "util/panic.h"

namespace vellora {

namespace {

// The frame's folder check and its account of a refused write, around
// `service`.
Result<IpcReply> checked(CommandContext& ctx, LibraryAccess access,
                         const std::function<Result<IpcReply>(IndexDb* db)>& service) {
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
  if (!result)
    result = fail(named_error(
        ctx.state, explain_refused_write(ctx.state.data_dir, ctx.state.held_dir, std::move(result.error()))));
  return result;
}

IpcReply reply_of(Result<IpcReply> result) { return result ? std::move(*result) : IpcReply::error(result.error()); }

}  // namespace

IpcReply run_logged(CommandContext& ctx, LibraryAccess access,
                    const std::function<Result<IpcReply>(IndexDb* db)>& service) {
  auto started = std::chrono::steady_clock::now();
  auto result = checked(ctx, access, service);
  log_result(ctx, started, result);
  return reply_of(std::move(result));
}

IpcReply run_unlogged(CommandContext& ctx, const std::function<Result<IpcReply>()>& service) {
  return reply_of(checked(ctx, LibraryAccess::None, [&](IndexDb*) { return service(); }));
}

IpcReply run_logged_blocking(CommandContext& ctx, std::function<Result<IpcReply>()> job, const AppError& crash) {
  auto started = std::chrono::steady_clock::now();
  bool crashed = false;
  auto result = checked(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto done = await_blocking<Result<IpcReply>>(ctx, std::move(job));
    if (done) return std::move(*done);
    crashed = true;
    return fail(crash);
  });
  if (!crashed) log_result(ctx, started, result);
  return reply_of(std::move(result));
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

AppError named_error(const AppState& state, AppError error) {
  const std::string& held = state.held_dir.native();
  if (held == state.data_dir.native()) return error;
  std::string& text = error.message;
  for (auto at = text.find(held); at != std::string::npos; at = text.find(held, at + 1)) {
    // Not another descriptor's path that begins with the same digits.
    auto after = at + held.size();
    if (after < text.size() && text[after] >= '0' && text[after] <= '9') continue;
    text.replace(at, held.size(), state.data_dir.native());
  }
  return error;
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
