/*
 * Turns SQLite rows into lesson, folder and roster records, and turns those records into JSON and,
 * for lessons and folders, back again. Rows are read by position, not by column name, so a
 * mapper's read order and the column list its query selects must change together. JSON goes
 * through one field table per record type; where a type is also read back, the same table serves
 * both directions, so keys and order stay in step.
 */
#include "services/index_db/records.h"

#include "util/json_fields.h"

namespace vellora {

namespace {

// Reads one column after another into fields; stops the row on the first
// failure.
struct RowReader {
  const Statement& row;
  int column = 0;
  bool failed = false;

  template <typename T>
  void read(T& field, bool (Statement::*fn)(int, T&) const) {
    // The failure test comes first, so once a column fails, later calls neither advance the column
    // nor touch the row. If column 3 fails, the reads meant for columns 4 onwards are skipped. A
    // mapper can therefore make all its calls unchecked and ask status() once at the end.
    if (!failed && !(row.*fn)(column++, field)) failed = true;
  }
  void text(std::string& f) { read(f, &Statement::read_text); }
  void opt_text(std::optional<std::string>& f) { read(f, &Statement::read_opt_text); }
  void integer(std::int64_t& f) { read(f, &Statement::read_integer); }
  void opt_integer(std::optional<std::int64_t>& f) { read(f, &Statement::read_opt_integer); }
  void flag(bool& f) {
    std::int64_t v = 0;
    integer(v);
    // Only 1 counts as true: a stored 0 or 2 gives false.
    f = v == 1;
  }
  Status status() const {
    if (failed) return fail(error_sqlite_wrapper());
    return {};
  }
};

constexpr auto lesson_fields() {
  using M = LessonMeta;
  // This order is also the meaning of array input: element 0 is the id, element 3 the board mode.
  // Moving an entry changes how a lesson saved as an array is read back.
  return json_fields(json_field("id", &M::id), json_field("folderId", &M::folder_id), json_field("title", &M::title),
                     json_field("boardMode", &M::board_mode), json_field("paperPreset", &M::paper_preset),
                     json_field("pageCount", &M::page_count), json_field("strokeCount", &M::stroke_count),
                     json_field("assetBytes", &M::asset_bytes), json_field("checksumSha256", &M::checksum_sha256),
                     json_field("isPinned", &M::is_pinned), json_field("isTrashed", &M::is_trashed),
                     json_field("trashedAtMs", &M::trashed_at_ms), json_field("purgeAfterMs", &M::purge_after_ms),
                     json_field("createdAtMs", &M::created_at_ms), json_field("updatedAtMs", &M::updated_at_ms));
}

constexpr auto folder_fields() {
  using F = Folder;
  return json_fields(json_field("id", &F::id), json_field("parentId", &F::parent_id), json_field("name", &F::name),
                     json_field("depth", &F::depth), json_field("colorToken", &F::color_token),
                     json_field("sortOrder", &F::sort_order), json_field("updatedAtMs", &F::updated_at_ms));
}

constexpr auto roster_fields() {
  using E = RosterEntry;
  return json_fields(json_field("id", &E::id), json_field("classLabel", &E::class_label),
                     json_field("displayName", &E::display_name), json_field("pickCount", &E::pick_count),
                     json_field("lastPickedMs", &E::last_picked_ms));
}

}  // namespace

Result<LessonMeta> map_lesson_row(const Statement& row) {
  LessonMeta m;
  if (auto read = read_lesson_row(row, m); !read) return fail(read.error());
  return m;
}

Status read_lesson_row(const Statement& row, LessonMeta& m) {
  RowReader r{row};
  // The reads take columns 0 to 14 in the order of kLessonMetaColumns. The search appends its own
  // value as column 15, so adding a field here means moving kPlaceColumn as well.
  r.text(m.id);
  r.opt_text(m.folder_id);
  r.text(m.title);
  r.text(m.board_mode);
  r.text(m.paper_preset);
  r.integer(m.page_count);
  r.integer(m.stroke_count);
  r.integer(m.asset_bytes);
  r.text(m.checksum_sha256);
  r.flag(m.is_pinned);
  r.flag(m.is_trashed);
  r.opt_integer(m.trashed_at_ms);
  r.opt_integer(m.purge_after_ms);
  r.integer(m.created_at_ms);
  r.integer(m.updated_at_ms);
  return r.status();
}

Result<Folder> map_folder_row(const Statement& row) {
  Folder f;
  RowReader r{row};
  // Columns 0 to 6 in the order of kFolderColumns; swapping two text reads would still succeed and
  // silently exchange the values.
  r.text(f.id);
  r.opt_text(f.parent_id);
  r.text(f.name);
  r.integer(f.depth);
  r.opt_text(f.color_token);
  r.integer(f.sort_order);
  r.integer(f.updated_at_ms);
  if (auto read = r.status(); !read) return fail(read.error());
  return f;
}

Result<RosterEntry> map_roster_row(const Statement& row) {
  RosterEntry e;
  RowReader r{row};
  r.text(e.id);
  r.text(e.class_label);
  r.text(e.display_name);
  r.integer(e.pick_count);
  r.opt_integer(e.last_picked_ms);
  if (auto read = r.status(); !read) return fail(read.error());
  return e;
}

// The id must be the first column selected.
Result<std::string> map_id_row(const Statement& row) { return row.text(0); }

nlohmann::ordered_json lesson_meta_json(const LessonMeta& m) { return write_json_fields(m, lesson_fields()); }

nlohmann::ordered_json folder_json(const Folder& f) { return write_json_fields(f, folder_fields()); }

nlohmann::ordered_json roster_entry_json(const RosterEntry& e) { return write_json_fields(e, roster_fields()); }

std::expected<LessonMeta, std::string> read_lesson_meta(const nlohmann::json& value) {
  return read_json_fields<LessonMeta>(value, lesson_fields(), "struct LessonMeta", JsonShape::ObjectOrArray);
}

std::expected<Folder, std::string> read_folder(const nlohmann::json& value) {
  return read_json_fields<Folder>(value, folder_fields(), "struct Folder", JsonShape::ObjectOrArray);
}

}  // namespace vellora
