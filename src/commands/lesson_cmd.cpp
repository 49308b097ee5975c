// Each command is a thin body in the logged frame: it takes the library lock
// (all but `lesson_new_id` and `lesson_save_history`), reads the clock once
// inside it where the work needs a time, calls one service and answers.
#include "commands/lesson_cmd.h"

#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "services/index_db/search.h"
#include "services/document/ids.h"
#include "services/library/library.h"
#include "services/document/canonical_json.h"
#include "util/json_events.h"
#include "util/read_file.h"

namespace vellora {

namespace {

constexpr std::int64_t kSearchLimit = 50;

IpcReply json_reply(const nlohmann::ordered_json& value) { return IpcReply::json(value); }

IpcReply text_reply(std::string_view text) {
  IpcReply reply;
  reserve_large(reply.body, text.size() + text.size() / 16 + 2);
  append_json_string(reply.body, text);
  return reply;
}

template <typename T, typename ToJson>
IpcReply list_reply(const std::vector<T>& items, ToJson to_json) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& item : items) array.push_back(to_json(item));
  return IpcReply::json(array);
}

// The document goes out as a string member; it is escaped straight into the
// reply so a large lesson is not copied once more into a tree.
IpcReply open_reply(const OpenedLessonFile& opened) {
  IpcReply reply;
  reserve_large(reply.body, opened.json.size() + opened.json.size() / 16 + 96);
  reply.body += "{\"json\":";
  append_json_string(reply.body, opened.json);
  reply.body += ",\"migratedFrom\":";
  reply.body += opened.migrated_from ? std::to_string(*opened.migrated_from) : "null";
  reply.body += ",\"recoveredFrom\":";
  if (opened.recovered_from) {
    append_json_string(reply.body, *opened.recovered_from);
  } else {
    reply.body += "null";
  }
  reply.body += ",\"droppedAssets\":" + std::to_string(opened.dropped_assets) + "}";
  return reply;
}

std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// lesson_save carries a whole document, up to 64 MiB, inside its arguments.
// A tree parse of the request costs several times that and most of the
// save's time, so its three arguments are first read in place; a request
// that this pass does not plainly accept goes through Args, whose decoding
// and refusal texts stand for every case.
struct SaveArgs {
  std::string buffer;  // the request decoded in place; the views point here
  std::string id;
  std::string_view json;
  std::optional<std::string> folder_id;
  std::optional<std::string> json_fallback;
};

SaveArgs decode_save_args(CommandContext& ctx) {
  SaveArgs args;
  reserve_large(args.buffer, ctx.request.body.size() + kInPlaceSlack);
  args.buffer = ctx.request.body;
  std::vector<TopLevelMember> members;
  if (parse_top_level_in_place(args.buffer, members)) {
    const TopLevelMember *id = nullptr, *json = nullptr, *folder = nullptr;
    for (const auto& m : members) {  // a name given twice: the last one counts
      if (m.name == "id") id = &m;
      if (m.name == "json") json = &m;
      if (m.name == "folderId") folder = &m;
    }
    using K = TopLevelMember::Kind;
    if (id && id->kind == K::String && json && json->kind == K::String &&
        (!folder || folder->kind != K::Other)) {
      args.id = std::string(id->text);
      args.json = json->text;
      if (folder && folder->kind == K::String) args.folder_id = std::string(folder->text);
      return args;
    }
  }
  args.buffer = {};
  Args decoded(ctx.name, ctx.request.body);
  args.id = decoded.required<std::string>("id");
  args.json_fallback = decoded.required<std::string>("json");
  args.json = *args.json_fallback;
  args.folder_id = decoded.optional<std::string>("folderId");
  return args;
}

IpcReply lesson_new_id(CommandContext&) {
  auto id = new_prefixed_id("les");
  if (!id) return IpcReply::error(id.error());
  return text_reply(*id);
}

IpcReply lesson_save(CommandContext& ctx) {
  SaveArgs args = decode_save_args(ctx);
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto saved = ctx.state.library.save(*db, args.id, args.json, args.folder_id, ctx.state.clock->wall_ms());
    if (!saved) return fail(saved.error());
    return json_reply(lesson_save_result_json(*saved));
  });
}

IpcReply lesson_open(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto opened = ctx.state.library.open(*db, id, ctx.state.clock->wall_ms());
    if (!opened) return fail(opened.error());
    return open_reply(*opened);
  });
}

IpcReply lesson_restore_prev(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto text = ctx.state.library.restore_previous(*db, id, ctx.state.clock->wall_ms());
    if (!text) return fail(text.error());
    return text_reply(*text);
  });
}

IpcReply lesson_save_history(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto history = ctx.state.lessons.history(id);
    if (!history) return fail(history.error());
    return json_reply(lesson_history_json(*history));
  });
}

IpcReply library_list(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto folder_id = args.optional<std::string>("folderId");
  auto all = args.required<bool>("all");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    LessonListFilter filter = all ? LessonListFilter(AllLessons{}) : LessonListFilter(LessonsInFolder{folder_id});
    auto lessons = index_list_lessons(*db, filter);
    if (!lessons) return fail(lessons.error());
    return list_reply(*lessons, lesson_meta_json);
  });
}

IpcReply library_search(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto query = args.required<std::string>("query");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto lessons = index_search(*db, query, kSearchLimit);
    if (!lessons) return fail(lessons.error());
    return list_reply(*lessons, lesson_meta_json);
  });
}

IpcReply folder_list(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto folders = index_list_folders(*db);
    if (!folders) return fail(folders.error());
    return list_reply(*folders, folder_json);
  });
}

IpcReply folder_create(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto parent_id = args.optional<std::string>("parentId");
  auto name = args.required<std::string>("name");
  // The id is drawn before the lock; a failure is logged like any other.
  auto id = new_prefixed_id("fld");
  return run_logged(ctx, id ? LibraryAccess::Locked : LibraryAccess::None, [&](IndexDb* db) -> Result<IpcReply> {
    if (!id) return fail(id.error());
    auto folder = index_create_folder(*db, *id, opt_view(parent_id), name, ctx.state.clock->wall_ms());
    if (!folder) return fail(folder.error());
    return IpcReply{IpcReply::Kind::Json, folder_json(*folder).dump()};
  });
}

IpcReply null_reply() { return IpcReply::json(nullptr); }

IpcReply folder_rename(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  auto name = args.required<std::string>("name");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_rename_folder(*db, id, name, ctx.state.clock->wall_ms()); !st) return fail(st.error());
    return null_reply();
  });
}

IpcReply folder_delete(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_delete_folder(*db, id); !st) return fail(st.error());
    return null_reply();
  });
}

IpcReply lesson_move(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  auto folder_id = args.optional<std::string>("folderId");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_move_lesson(*db, id, opt_view(folder_id), ctx.state.clock->wall_ms()); !st) {
      return fail(st.error());
    }
    return null_reply();
  });
}

IpcReply lesson_pin(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  auto pinned = args.required<bool>("pinned");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_pin_lesson(*db, id, pinned); !st) return fail(st.error());
    return null_reply();
  });
}

IpcReply lesson_trash(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_trash_lesson(*db, id, ctx.state.clock->wall_ms()); !st) return fail(st.error());
    return null_reply();
  });
}

IpcReply lesson_untrash(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = index_untrash_lesson(*db, id); !st) return fail(st.error());
    return null_reply();
  });
}

IpcReply trash_list(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto lessons = index_list_trash(*db);
    if (!lessons) return fail(lessons.error());
    return list_reply(*lessons, lesson_meta_json);
  });
}

IpcReply lesson_delete_forever(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    if (auto st = ctx.state.library.delete_forever(*db, id); !st) return fail(st.error());
    return null_reply();
  });
}

IpcReply trash_purge_expired(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto ids = ctx.state.library.purge_expired_trash(*db, ctx.state.clock->wall_ms());
    if (!ids) return fail(ids.error());
    return IpcReply::json(nlohmann::ordered_json(*ids));
  });
}

}  // namespace

void register_lesson_commands(CommandTable& table) {
  table.add("lesson_new_id", lesson_new_id);
  table.add("lesson_save", lesson_save);
  table.add("lesson_open", lesson_open);
  table.add("lesson_restore_prev", lesson_restore_prev);
  table.add("lesson_save_history", lesson_save_history);
  table.add("library_list", library_list);
  table.add("library_search", library_search);
  table.add("folder_list", folder_list);
  table.add("folder_create", folder_create);
  table.add("folder_rename", folder_rename);
  table.add("folder_delete", folder_delete);
  table.add("lesson_move", lesson_move);
  table.add("lesson_pin", lesson_pin);
  table.add("lesson_trash", lesson_trash);
  table.add("lesson_untrash", lesson_untrash);
  table.add("trash_list", trash_list);
  table.add("lesson_delete_forever", lesson_delete_forever);
  table.add("trash_purge_expired", trash_purge_expired);
}

}  // namespace vellora
