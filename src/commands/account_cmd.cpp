// Backup export and restore resolve their token before they take the library
// lock, which they then hold for the whole package: no other library command
// runs while a package is written or read.
#include "commands/account_cmd.h"

namespace vellora {

namespace {

using BackupWork = std::function<Result<nlohmann::ordered_json>(IndexDb& db, const std::filesystem::path& path,
                                                                std::int64_t now)>;

IpcReply backup_command(CommandContext& ctx, bool for_write, const BackupWork& work) {
  Args args(ctx.name, ctx.request.body);
  auto token = args.required<std::string>("token");
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto path = ctx.state.file_tokens.take_file_token(token, for_write);
    if (!path) return fail(path.error());
    auto guard = ctx.state.lock_library();
    if (!guard) return fail(guard.error());
    auto result = work(**guard, *path, ctx.state.clock->wall_ms());
    if (!result) return fail(result.error());
    return IpcReply::json(*result);
  });
}

IpcReply backup_export(CommandContext& ctx) {
  return backup_command(ctx, true, [&](IndexDb& db, const std::filesystem::path& path, std::int64_t now)
                                       -> Result<nlohmann::ordered_json> {
    auto summary = ctx.state.backup.export_backup(db, path, now);
    if (!summary) return fail(summary.error());
    return backup_export_summary_json(*summary);
  });
}

IpcReply backup_restore(CommandContext& ctx) {
  return backup_command(ctx, false, [&](IndexDb& db, const std::filesystem::path& path, std::int64_t now)
                                        -> Result<nlohmann::ordered_json> {
    auto summary = ctx.state.backup.restore_backup(db, path, now);
    if (!summary) return fail(summary.error());
    return backup_restore_summary_json(*summary);
  });
}

}  // namespace

void register_account_commands(CommandTable& table) {
  table.add("backup_export", backup_export);
  table.add("backup_restore", backup_restore);
}

}  // namespace vellora
