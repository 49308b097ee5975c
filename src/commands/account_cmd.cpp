// Backup export and restore resolve their token before they take the library
// lock, which they then hold for the whole package: no other library command
// runs while a package is written or read. The export's progress is answered
// without the lock, so the page can show it while the package is written. The roster commands hold it for
// their statements only; a new entry's id is drawn before it is taken.
// The erase commands hold it for the whole service call, file scans
// included, so no save or index command runs beside them.
#include "commands/account_cmd.h"

#include "platform/data_folder_probe.h"
#include "services/document/ids.h"
#include "services/erase/erase.h"
#include "services/index_db/rosters.h"

namespace vellora {

namespace {

using BackupWork =
    std::function<Result<nlohmann::ordered_json>(IndexDb& db, const std::filesystem::path& path, std::int64_t now)>;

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
  return backup_command(
      ctx, true,
      [&](IndexDb& db, const std::filesystem::path& path, std::int64_t now) -> Result<nlohmann::ordered_json> {
        auto summary = ctx.state.backup.export_backup(db, path, now);
        if (!summary) return fail(summary.error());
        return backup_export_summary_json(*summary);
      });
}

IpcReply backup_export_progress(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    return IpcReply::json(backup_export_progress_json(ctx.state.backup.export_progress()));
  });
}

IpcReply backup_restore(CommandContext& ctx) {
  std::vector<RestoreLeftover> unfinished;
  auto reply = backup_command(
      ctx, false,
      [&](IndexDb& db, const std::filesystem::path& path, std::int64_t now) -> Result<nlohmann::ordered_json> {
        auto summary = ctx.state.backup.restore_backup(db, path, now, &unfinished);
        if (!summary) return fail(summary.error());
        return backup_restore_summary_json(*summary);
      });
  // What an earlier restore left and this one could not finish either,
  // logged with the library lock let go.
  ctx.state.log_unfinished_restore(unfinished);
  return reply;
}

IpcReply roster_list(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto label = args.required<std::string>("classLabel");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto entries = index_list_roster(*db, label);
    if (!entries) return fail(entries.error());
    auto array = nlohmann::ordered_json::array();
    for (const auto& e : *entries) array.push_back(roster_entry_json(e));
    return IpcReply::json(array);
  });
}

IpcReply roster_add(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto label = args.required<std::string>("classLabel");
  auto name = args.required<std::string>("name");
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto id = new_roster_entry_id();
    if (!id) return fail(id.error());
    auto guard = ctx.state.lock_library();
    if (!guard) return fail(guard.error());
    if (auto st = index_add_roster_name(**guard, *id, label, name, ctx.state.clock->wall_ms()); !st)
      return fail(st.error());
    return IpcReply::json(nullptr);
  });
}

IpcReply roster_remove(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_remove_roster_name(*db, id); !st) return fail(st.error());
    return IpcReply::json(nullptr);
  });
}

IpcReply roster_mark_picked(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_roster_mark_picked(*db, id, ctx.state.clock->wall_ms()); !st) return fail(st.error());
    return IpcReply::json(nullptr);
  });
}

IpcReply erase_preview(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto preview = erase_preview_counts(*db, *ctx.state.secret_store);
    if (!preview) return fail(preview.error());
    return IpcReply::json(erase_preview_json(*preview));
  });
}

// A leftover ("kind:path") names its file as the teacher knows the folder.
EraseResult with_named_leftovers(const AppState& state, EraseResult result) {
  for (auto& leftover : result.leftovers) {
    auto colon = leftover.find(':');
    if (colon == std::string::npos) continue;
    leftover = leftover.substr(0, colon + 1) + state.named_path(leftover.substr(colon + 1)).string();
  }
  return result;
}

IpcReply erase_level1(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto result = erase_student_names(*db, ctx.state.held_dir);
    if (!result) return fail(result.error());
    return IpcReply::json(erase_result_json(with_named_leftovers(ctx.state, std::move(*result))));
  });
}

// Writes no command-log line: the logs are among what it removes, and after
// it succeeds the log stays off so that nothing recreates them.
IpcReply erase_level2(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto confirm = args.required<std::string>("confirm");
  const ErasePaths paths{.data_dir = ctx.state.held_dir,
                         .index_path = ctx.state.index_path,
                         .model_cache_dir = ctx.state.model_cache_dir,
                         .logs_dir = ctx.state.command_log.dir()};
  auto guard = ctx.state.lock_library();
  if (!guard) return IpcReply::error(guard.error());
  auto result = erase_everything(**guard, *ctx.state.secret_store, paths, confirm);
  if (!result)
    return IpcReply::error(explain_refused_write(ctx.state.data_dir, ctx.state.held_dir, std::move(result.error())));
  ctx.state.command_log.disable();
  return IpcReply::json(erase_result_json(with_named_leftovers(ctx.state, std::move(*result))));
}

}  // namespace

void register_account_commands(CommandTable& table) {
  table.add("backup_export", backup_export);
  table.add("backup_export_progress", backup_export_progress);
  table.add("backup_restore", backup_restore);
  table.add("roster_list", roster_list);
  table.add("roster_add", roster_add);
  table.add("roster_remove", roster_remove);
  table.add("roster_mark_picked", roster_mark_picked);
  table.add("erase_preview", erase_preview);
  table.add("erase_level1", erase_level1);
  table.add("erase_level2", erase_level2);
}

}  // namespace vellora
