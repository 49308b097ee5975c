// The update commands run in their own command tasks, not on the blocking
// pool: a check waits at most for the manifest's time-out and holds the
// library lock only for the three statements that store the remote flags,
// after the transfer, so a slow release server never holds up the library.
#include "commands/update_cmd.h"

namespace vellora {

Result<UpdateCheckResult> update_check_and_store(AppState& state, const UpdateService& updates,
                                                 bool allow_loopback_http, std::int64_t checked_at_ms) {
  auto result = updates.check_run(updates.public_key(), allow_loopback_http, checked_at_ms);
  if (result && result->control_verified) {
    if (auto guard = state.lock_library()) {
      (void)store_remote_flags(**guard, result->feature_flags, result->min_supported_version,
                               result->maintenance_banner, result->checked_at_ms);
    }
  }
  return result;
}

void register_update_commands(CommandTable& table) {
  table.add("update_check", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    (void)args.optional<std::string>("feedUrl");  // the built-in feed is always used
    std::int64_t now = std::max<std::int64_t>(ctx.state.clock->wall_ms(), 0);
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      auto result =
          update_check_and_store(ctx.state, ctx.state.updates, ctx.state.updates.settings().allow_loopback_http, now);
      if (!result) return fail(result.error());
      return IpcReply::json(update_check_result_json(*result));
    });
  });
  table.add("update_install", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    (void)args.optional<std::string>("feedUrl");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      auto result = ctx.state.updates.install_run(ctx.state.updates.settings().allow_loopback_http);
      if (!result) return fail(result.error());
      return IpcReply::json(update_install_result_json(*result));
    });
  });
  // Asked whenever the window comes forward: looks at the program's file,
  // asks dpkg-query only once that file has been replaced, may remove a
  // package already installed, and logs nothing.
  table.add("update_installed", [](CommandContext& ctx) {
    return run_unlogged(ctx, [&]() -> Result<IpcReply> {
      auto news = ctx.state.installed.news();
      return IpcReply::json({{"version", news ? nlohmann::ordered_json(*news) : nlohmann::ordered_json(nullptr)}});
    });
  });
  // The page has saved everything and closes the window next: the program
  // on disk starts once this one has ended cleanly.
  table.add("update_restart", [](CommandContext& ctx) {
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      ctx.state.installed.request_restart();
      return IpcReply::json(nullptr);
    });
  });
  table.add("update_open_url", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    auto url = args.required<std::string>("url");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      if (auto ok = ctx.state.updates.open_page(url); !ok) return fail(ok.error());
      return IpcReply::json(nullptr);
    });
  });
}

}  // namespace vellora
