// The dialog of a pick command is shown before the logged frame starts: a
// refused kind, a cancelled dialog or an answer that names no local file is
// not the command's work, and the time the dialog stays open is the user's.
#include "commands/asset_cmd.h"

#include <cstdint>

#include "ipc/http_transport.h"
#include "ipc/raw_request.h"
#include "services/assets/asset_store.h"
#include "services/files/picture_check.h"
#include "services/index_db/asset_refs.h"
#include "services/index_db/lessons.h"
#include "services/lesson_store/lesson_store.h"
#include "util/read_file.h"

namespace vellora {

namespace {

IpcReply asset_ref_reply(const AssetRef& ref) { return IpcReply::json(asset_ref_to_json_value(ref)); }

IpcReply asset_put(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto lesson_id = required_header(ctx.request, "x-lesson-id");
    if (!lesson_id) return fail(lesson_id.error());
    auto ext = required_header(ctx.request, "x-ext");
    if (!ext) return fail(ext.error());
    auto lesson_dir = ctx.state.lessons.lesson_dir(*lesson_id);
    if (!lesson_dir) return fail(lesson_dir.error());
    auto body = raw_body(ctx.request);
    if (!body) return fail(body.error());
    std::function<Status()> check;
    if (is_stored_picture_extension(*ext)) check = [&] { return check_picture_bytes(*body); };
    // Hashing and writing happen before the library lock; from here on the
    // file stays, whatever the index does.
    auto ref = ctx.state.assets.put(*lesson_dir, *body, *ext, check);
    if (!ref) return fail(ref.error());
    auto guard = ctx.state.lock_library();
    if (!guard) return fail(guard.error());
    auto lesson = index_get_lesson(**guard, *lesson_id);
    if (!lesson) return fail(lesson.error());
    // A lesson that was never saved has no row to hang the reference on.
    if (*lesson) {
      if (auto st = index_add_asset_ref(**guard, *lesson_id, *ref, ctx.state.clock->wall_ms()); !st)
        return fail(st.error());
    }
    return asset_ref_reply(*ref);
  });
}

IpcReply asset_read(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto lesson_id = args.required<std::string>("lessonId");
  auto hash = args.required<std::string>("hash");
  auto ext = args.required<std::string>("ext");
  // A part of the file, for a reader that takes a large one in parts: one
  // reply of many megabytes holds every other reply to the page, and the
  // window's input, until it has all come in.
  auto offset = args.optional<std::int64_t>("offset");
  auto length = args.optional<std::int64_t>("length");
  if (offset && *offset < 0) args.refuse("offset", "`offset` must not be negative");
  if (length && *length < 0) args.refuse("length", "`length` must not be negative");
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto lesson_dir = ctx.state.lessons.lesson_dir(lesson_id);
    if (!lesson_dir) return fail(lesson_dir.error());
    auto path = asset_file_path(*lesson_dir, hash, ext);
    if (!path) return fail(path.error());
    // Stored files are the program's own: a link planted among them is no
    // asset, and following it would hand the page some other file.
    if (!offset && !length) {
      auto bytes = read_file(*path, FinalLink::Refuse);
      if (!bytes) return fail(bytes.error());
      return IpcReply::bytes(std::move(*bytes));
    }
    auto part = read_file_part(*path, static_cast<std::uint64_t>(offset.value_or(0)),
                               length ? static_cast<std::uint64_t>(*length) : UINT64_MAX, FinalLink::Refuse);
    if (!part) return fail(part.error());
    // With the whole size, the reader asks for the parts it lacks, all at
    // once, and none past the end.
    auto reply = IpcReply::bytes(std::move(part->bytes));
    reply.headers.emplace_back(std::string(kIpcFileSizeHeader), std::to_string(part->file_size));
    return reply;
  });
}

IpcReply import_picked_asset(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto lesson_id = args.required<std::string>("lessonId");
  auto token = args.required<std::string>("token");
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    // Measured before it is read: a picture of gigabytes is refused unread.
    auto picked = ctx.state.picked_files.read(token, ctx.state.assets.max_bytes(), ctx.state.assets.too_large());
    if (!picked) return fail(picked.error());
    std::string ext = picked_extension(picked->path).value_or("bin");
    std::function<Status()> check;
    if (is_stored_picture_extension(ext)) check = [&] { return check_picture_file(picked->bytes, picked->path); };
    auto lesson_dir = ctx.state.lessons.lesson_dir(lesson_id);
    if (!lesson_dir) return fail(lesson_dir.error());
    auto ref = ctx.state.assets.put(*lesson_dir, picked->bytes, ext, check);
    if (!ref) return fail(ref.error());
    return asset_ref_reply(*ref);
  });
}

// Only the work after the dialog is logged: a cancelled dialog answers null.
// A data folder whose name leads elsewhere by now is told before any dialog,
// as every other command tells it: nothing is shown, and no folder chosen is
// remembered in it.
IpcReply after_dialog(CommandContext& ctx, const std::function<Result<std::optional<std::filesystem::path>>()>& show,
                      const std::function<Result<PickedFile>(const std::filesystem::path&)>& body) {
  if (auto st = ctx.state.check_data_folder(); !st) return IpcReply::error(named_error(ctx.state, st.error()));
  auto chosen = show();
  if (!chosen) return IpcReply::error(chosen.error());
  if (!*chosen) return IpcReply::json(nullptr);
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto file = body(**chosen);
    if (!file) return fail(file.error());
    return IpcReply::json(picked_file_to_json_value(*file));
  });
}

IpcReply file_pick_open(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto kind = args.required<std::string>("kind");
  return after_dialog(
      ctx, [&] { return ctx.state.picked_files.show_open(kind); },
      [&](const std::filesystem::path& path) { return ctx.state.picked_files.opened(path, kind); });
}

IpcReply file_pick_save(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto kind = args.required<std::string>("kind");
  auto default_name = args.required<std::string>("defaultName");
  return after_dialog(
      ctx, [&] { return ctx.state.picked_files.show_save(kind, default_name); },
      [&](const std::filesystem::path& path) { return ctx.state.picked_files.saved(path, kind); });
}

// The pictures of a drop from a file manager: the window read the files
// from the drag itself; the page only asks for them.
IpcReply file_take_dropped(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto kind = args.required<std::string>("kind");
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto dropped = ctx.state.picked_files.take_dropped(kind);
    if (!dropped) return fail(dropped.error());
    auto files = nlohmann::ordered_json::array();
    for (const auto& file : dropped->files) files.push_back(picked_file_to_json_value(file));
    return IpcReply::json(nlohmann::ordered_json{
        {"files", files}, {"refused", dropped->refused}, {"refusedNames", dropped->refused_names}});
  });
}

IpcReply file_read_picked(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto token = args.required<std::string>("token");
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto bytes = ctx.state.picked_files.read_picked(token);
    if (!bytes) return fail(bytes.error());
    return IpcReply::bytes(std::move(*bytes));
  });
}

IpcReply file_write_picked(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto token = required_header(ctx.request, "x-token");
    if (!token) return fail(token.error());
    if (auto st = ctx.state.picked_files.write_picked(*token, raw_body(ctx.request)); !st) return fail(st.error());
    return IpcReply::json(nullptr);
  });
}

}  // namespace

void register_asset_commands(CommandTable& table) {
  table.add("asset_put", asset_put);
  table.add("asset_read", asset_read);
  table.add("import_picked_asset", import_picked_asset);
  table.add("file_pick_open", file_pick_open);
  table.add("file_pick_save", file_pick_save);
  table.add("file_take_dropped", file_take_dropped);
  table.add("file_read_picked", file_read_picked);
  table.add("file_write_picked", file_write_picked);
}

}  // namespace vellora
