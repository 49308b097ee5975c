// Each command is a thin body in the logged frame: it takes the library lock
// (all but `lesson_new_id`, `lesson_save_history` and `library_data_folder`),
// reads the clock once inside it where the work needs a time, calls one
// service and answers.
#include "commands/lesson_cmd.h"

#include <cstring>
#include <memory>

#include "platform/data_folder_probe.h"

#include "services/document/canonical_json.h"
#include "services/document/ids.h"
#include "services/document/packed_points.h"
#include "services/document/page_split.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "services/index_db/search.h"
#include "services/library/library.h"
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

// The document goes out as a string member. The store writes a version-2
// document already quoted after this lead, so the reply is that text and a
// few members more; an upgraded one is escaped into the reply here.
constexpr std::string_view kOpenReplyLead = "{\"json\":";

// A reader that parses the document anyway (the page's fetching worker) may
// ask for it as a value: the reply is then what such a reader makes of the
// usual one, `json` emptied and the document in `document`, last. Its text
// is read once instead of as a string first and the document out of that.
constexpr std::string_view kOpenFormHeader = "x-lesson-form";
constexpr std::string_view kOpenFormValue = "value";
// The value form with the strokes' points in binary (packed_points.h), for a
// reader that builds the document itself; a document the frame cannot carry
// goes as the value form, told apart by its content type.
constexpr std::string_view kOpenFormPacked = "packed";
// The packed form in parts, for a reader that shows the lesson before all of
// it has arrived: each part a u32 length and a packed frame. The first is
// the reply with only the leading pages (and the page it opens on) whole and
// the others as shells, their indexes in `pagesToCome`; the one after it, a
// packed array of those pages whole, in that order. Put back over their
// shells, with `pagesToCome` taken out, they give the value form's reply.
// A lesson with no page to leave for later is the first part alone; one the
// frame cannot carry goes as the value form, told apart by its content type.
constexpr std::string_view kOpenFormParts = "parts";
// The leading pages sent whole: the page a lesson opens on and the
// thumbnails the page column shows first.
constexpr std::size_t kLeadingPages = 8;
// Deeper documents go as the value form: the page cuts a reply into parts no
// deeper than this and reads a deeper one from its text.
constexpr std::size_t kPackedMaxDepth = 256;

IpcReply open_reply(OpenedLessonFile&& opened, bool as_value) {
  std::string members = ",\"migratedFrom\":";
  members += opened.migrated_from ? std::to_string(*opened.migrated_from) : "null";
  members += ",\"recoveredFrom\":";
  if (opened.recovered_from) {
    append_json_string(members, *opened.recovered_from);
  } else {
    members += "null";
  }
  members += ",\"droppedAssets\":" + std::to_string(opened.dropped_assets);
  IpcReply reply;
  if (as_value) {
    // Built in the document's own buffer, which its writer left with room
    // to spare: the members go in front of the text, moved along in place,
    // rather than the text of megabytes being copied into a fresh one.
    members.insert(0, "{\"json\":\"\"");
    members += ",\"document\":";
    reply.body = std::move(opened.json);
    reply.body.insert(0, members);
    reply.body += "}";
    return reply;
  }
  if (opened.json_quoted) {
    reply.body = std::move(opened.json);
  } else {
    reserve_large(reply.body, opened.json.size() + opened.json.size() / 16 + 96);
    reply.body += kOpenReplyLead;
    append_json_string(reply.body, opened.json);
  }
  reply.body += members;
  reply.body += "}";
  return reply;
}

void put_part(std::string& body, const std::string& frame) {
  auto size = static_cast<std::uint32_t>(frame.size());
  char bytes[4];
  std::memcpy(bytes, &size, 4);
  body.append(bytes, 4);
  body += frame;
}

// The reply in parts; the value form where a part cannot go packed (such a
// reader takes that too).
IpcReply parts_reply(OpenedLessonFile&& opened) {
  // The later pages are the document's own text, put together once the
  // first part has gone: it is kept until then.
  auto document = std::make_shared<std::string>(std::move(opened.json));
  if (auto split = split_pages(*document, kLeadingPages)) {
    OpenedLessonFile head;
    head.migrated_from = opened.migrated_from;
    head.recovered_from = opened.recovered_from;
    head.dropped_assets = opened.dropped_assets;
    head.json = std::move(split->first);
    // Lands after the document, among the reply's own members.
    head.json += ",\"pagesToCome\":[";
    for (std::size_t i = 0; i < split->later.size(); ++i) {
      if (i > 0) head.json += ',';
      head.json += std::to_string(split->later[i]);
    }
    head.json += ']';
    auto first = pack_points(open_reply(std::move(head), true).body, kPackedMaxDepth);
    // The split counted the later pages' nesting as it read them, so their
    // megabytes are neither copied nor scanned again before the first part
    // can go. The marker is looked for in the whole document: one outside
    // the later pages is in the first part, which then does not pack either.
    if (first && packs(*document, split->rest_depth, kPackedMaxDepth)) {
      std::string body;
      put_part(body, *first);
      IpcReply reply = IpcReply::bytes(std::move(body));
      // The later pages are packed once the first part is on its way: the
      // reader shows the lesson while they are made, and the lock on the
      // library is let go before them.
      reply.rest = [document, later = std::make_shared<const PageSplit>(std::move(*split))] {
        // packs() said it would; were it ever wrong, the reply ends cut
        // short, which the reader refuses (and nothing is saved without
        // those pages), rather than with pages of another form.
        auto rest = pack_points(later->rest(), kPackedMaxDepth);
        if (!rest) return std::string();
        std::string part;
        reserve_large(part, rest->size() + 4);
        put_part(part, *rest);
        return part;
      };
      return reply;
    }
  }
  opened.json = std::move(*document);
  IpcReply whole = open_reply(std::move(opened), true);
  auto frame = pack_points(whole.body, kPackedMaxDepth);
  if (!frame) return whole;
  std::string body;
  reserve_large(body, frame->size() + 4);
  put_part(body, *frame);
  return IpcReply::bytes(std::move(body));
}

IpcReply lesson_open(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto id = args.required<std::string>("id");
  auto form = ctx.request.headers.find(std::string(kOpenFormHeader));
  auto asked = [&](std::string_view name) { return form != ctx.request.headers.end() && form->second == name; };
  bool parts = asked(kOpenFormParts);
  bool packed = asked(kOpenFormPacked);
  bool as_value = packed || parts || asked(kOpenFormValue);
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    OpenedTextForm text_form{.quoted = !as_value, .lead = kOpenReplyLead};
    auto opened = ctx.state.library.open(*db, id, ctx.state.clock->wall_ms(), text_form);
    if (!opened) return fail(opened.error());
    if (parts) return parts_reply(std::move(*opened));
    IpcReply reply = open_reply(std::move(*opened), as_value);
    if (packed) {
      if (auto frame = pack_points(reply.body, kPackedMaxDepth)) return IpcReply::bytes(std::move(*frame));
    }
    return reply;
  });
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
    if (id && id->kind == K::String && json && json->kind == K::String && (!folder || folder->kind != K::Other)) {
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
    return json_reply(folder_json(*folder));
  });
}

IpcReply null_reply() { return IpcReply::json(nullptr); }

IpcReply id_list_reply(const std::vector<std::string>& ids) { return IpcReply::json(nlohmann::ordered_json(ids)); }

nlohmann::ordered_json data_folder_json(const std::filesystem::path& dir, const DataFolderAccess& access) {
  nlohmann::ordered_json out;
  out["path"] = full_folder_path(dir).string();
  out["writable"] = access.writable();
  out["problem"] = access.problem ? nlohmann::ordered_json(folder_write_problem_name(*access.problem)) : nullptr;
  return out;
}

IpcReply lesson_list_reply(const std::vector<LessonMeta>& lessons) { return list_reply(lessons, lesson_meta_json); }

// The arguments of the table's commands, decoded in the order given.
struct NoArgs {};
struct IdArgs {
  std::string id;
};
struct ListArgs {
  std::optional<std::string> folder_id;
  bool all = false;
};
struct QueryArgs {
  std::string query;
};
struct RenameArgs {
  std::string id;
  std::string name;
};
struct MoveArgs {
  std::string id;
  std::optional<std::string> folder_id;
};
struct PinArgs {
  std::string id;
  bool pinned = false;
};

NoArgs no_args(const Args&) { return {}; }
IdArgs id_args(const Args& a) { return {a.required<std::string>("id")}; }
ListArgs list_args(const Args& a) { return {a.optional<std::string>("folderId"), a.required<bool>("all")}; }
QueryArgs query_args(const Args& a) { return {a.required<std::string>("query")}; }
RenameArgs rename_args(const Args& a) { return {a.required<std::string>("id"), a.required<std::string>("name")}; }
MoveArgs move_args(const Args& a) { return {a.required<std::string>("id"), a.optional<std::string>("folderId")}; }
PinArgs pin_args(const Args& a) { return {a.required<std::string>("id"), a.required<bool>("pinned")}; }

std::int64_t wall_ms(CommandContext& ctx) { return ctx.state.clock->wall_ms(); }

// One command of the table's shape: decode the arguments (a refusal ends the
// call before anything is logged), run `call` inside the logged frame with
// the library lock when asked, and write its result; a call that gives no
// value answers null.
// `write` may take the value by rvalue reference to keep a large one.
template <typename Decoded, typename Value, typename Write>
CommandTable::Handler table_command(LibraryAccess access, Decoded (*decode)(const Args&),
                                    Result<Value> (*call)(CommandContext&, IndexDb*, const Decoded&), Write write) {
  return [=](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    Decoded decoded = decode(args);
    return run_logged(ctx, access, [&](IndexDb* db) -> Result<IpcReply> {
      auto result = call(ctx, db, decoded);
      if (!result) return fail(result.error());
      return write(std::move(*result));
    });
  };
}

template <typename Decoded>
CommandTable::Handler table_command(LibraryAccess access, Decoded (*decode)(const Args&),
                                    Status (*call)(CommandContext&, IndexDb*, const Decoded&)) {
  return [=](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    Decoded decoded = decode(args);
    return run_logged(ctx, access, [&](IndexDb* db) -> Result<IpcReply> {
      if (auto st = call(ctx, db, decoded); !st) return fail(st.error());
      return null_reply();
    });
  };
}

struct TableCommand {
  const char* name;
  CommandTable::Handler handler;
};

std::vector<TableCommand> lesson_command_table() {
  using C = CommandContext;
  constexpr auto Locked = LibraryAccess::Locked;
  return {
      {"lesson_restore_prev", table_command<IdArgs, std::string>(
                                  Locked, id_args,
                                  [](C& ctx, IndexDb* db, const IdArgs& a) {
                                    return ctx.state.library.restore_previous(*db, a.id, wall_ms(ctx));
                                  },
                                  [](const std::string& text) { return text_reply(text); })},
      // Reads files only, so it takes no lock.
      {"lesson_save_history", table_command<IdArgs, LessonHistory>(
                                  LibraryAccess::None, id_args,
                                  [](C& ctx, IndexDb*, const IdArgs& a) { return ctx.state.lessons.history(a.id); },
                                  [](const LessonHistory& h) { return json_reply(lesson_history_json(h)); })},
      // The start's probe, kept in the state: no lock, no disk.
      {"library_data_folder", table_command<NoArgs, nlohmann::ordered_json>(
                                  LibraryAccess::None, no_args,
                                  [](C& ctx, IndexDb*, const NoArgs&) -> Result<nlohmann::ordered_json> {
                                    return data_folder_json(ctx.state.data_dir, ctx.state.data_folder_access);
                                  },
                                  json_reply)},
      {"library_list", table_command<ListArgs, std::vector<LessonMeta>>(
                           Locked, list_args,
                           [](C&, IndexDb* db, const ListArgs& a) {
                             LessonListFilter filter = a.all ? LessonListFilter(AllLessons{})
                                                             : LessonListFilter(LessonsInFolder{a.folder_id});
                             return index_list_lessons(*db, filter);
                           },
                           lesson_list_reply)},
      {"library_search",
       table_command<QueryArgs, std::vector<LessonMeta>>(
           Locked, query_args,
           [](C&, IndexDb* db, const QueryArgs& a) { return index_search(*db, a.query, kSearchLimit); },
           lesson_list_reply)},
      {"folder_list", table_command<NoArgs, std::vector<Folder>>(
                          Locked, no_args, [](C&, IndexDb* db, const NoArgs&) { return index_list_folders(*db); },
                          [](const std::vector<Folder>& folders) { return list_reply(folders, folder_json); })},
      {"folder_rename", table_command<RenameArgs>(Locked, rename_args,
                                                  [](C& ctx, IndexDb* db, const RenameArgs& a) {
                                                    return index_rename_folder(*db, a.id, a.name, wall_ms(ctx));
                                                  })},
      {"folder_delete",
       table_command<IdArgs>(Locked, id_args,
                             [](C&, IndexDb* db, const IdArgs& a) { return index_delete_folder(*db, a.id); })},
      {"lesson_move", table_command<MoveArgs>(Locked, move_args,
                                              [](C& ctx, IndexDb* db, const MoveArgs& a) {
                                                return index_move_lesson(*db, a.id, opt_view(a.folder_id),
                                                                         wall_ms(ctx));
                                              })},
      {"lesson_pin",
       table_command<PinArgs>(Locked, pin_args,
                              [](C&, IndexDb* db, const PinArgs& a) { return index_pin_lesson(*db, a.id, a.pinned); })},
      {"lesson_trash", table_command<IdArgs>(Locked, id_args,
                                             [](C& ctx, IndexDb* db, const IdArgs& a) {
                                               return index_trash_lesson(*db, a.id, wall_ms(ctx));
                                             })},
      {"lesson_untrash",
       table_command<IdArgs>(Locked, id_args,
                             [](C&, IndexDb* db, const IdArgs& a) { return index_untrash_lesson(*db, a.id); })},
      {"trash_list",
       table_command<NoArgs, std::vector<LessonMeta>>(
           Locked, no_args, [](C&, IndexDb* db, const NoArgs&) { return index_list_trash(*db); }, lesson_list_reply)},
      {"lesson_delete_forever", table_command<IdArgs>(Locked, id_args,
                                                      [](C& ctx, IndexDb* db, const IdArgs& a) {
                                                        return ctx.state.library.delete_forever(*db, a.id);
                                                      })},
      {"trash_purge_expired",
       table_command<NoArgs, std::vector<std::string>>(
           Locked, no_args,
           [](C& ctx, IndexDb* db, const NoArgs&) { return ctx.state.library.purge_expired_trash(*db, wall_ms(ctx)); },
           id_list_reply)},
  };
}

}  // namespace

void register_lesson_commands(CommandTable& table) {
  // Random bytes made into an id: nothing of the data folder.
  table.add("lesson_new_id", lesson_new_id);
  table.add("lesson_open", lesson_open);
  table.add("lesson_save", lesson_save);
  table.add("folder_create", folder_create);
  for (auto& command : lesson_command_table()) table.add(command.name, std::move(command.handler));
}

}  // namespace vellora
