#include "services/index_db/records.h"

#include <functional>
#include <map>
#include <vector>

#include "util/strict_json.h"

namespace vellora {

namespace {

// Reads one column into a field; stops the row on the first failure.
struct RowReader {
  const Statement& row;
  int column = 0;
  std::optional<AppError> error;

  template <typename T, typename Fn>
  void read(T& field, Fn fn) {
    if (error) return;
    auto v = (row.*fn)(column++);
    if (!v) {
      error = v.error();
      return;
    }
    field = std::move(*v);
  }
  void text(std::string& f) { read(f, &Statement::text); }
  void opt_text(std::optional<std::string>& f) { read(f, &Statement::opt_text); }
  void integer(std::int64_t& f) { read(f, &Statement::integer); }
  void opt_integer(std::optional<std::int64_t>& f) { read(f, &Statement::opt_integer); }
  void flag(bool& f) {
    std::int64_t v = 0;
    integer(v);
    f = v == 1;
  }
};

template <typename T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A field of a record read from JSON: its key, whether it is required, and
// how to store a JSON value into the record.
template <typename Record>
struct FieldSpec {
  const char* key;
  bool required;
  std::function<std::optional<std::string>(Record&, const nlohmann::json&)> store;
};

std::string type_error(const nlohmann::json& v, const char* expected) {
  return std::string("invalid type: ") + v.type_name() + ", expected " + expected;
}

// Reads one JSON value into a field of its type; the reason when it does not fit.
std::optional<std::string> read_value(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}
std::optional<std::string> read_value(const nlohmann::json& v, std::int64_t& out) {
  if (auto i = json_signed_integer(v)) {
    out = *i;
    return std::nullopt;
  }
  if (v.is_number_unsigned()) return std::string("invalid value: integer out of range for i64");
  return type_error(v, "i64");
}
std::optional<std::string> read_value(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}
template <typename T>
std::optional<std::string> read_value(const nlohmann::json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out = std::nullopt;
    return std::nullopt;
  }
  T value{};
  if (auto err = read_value(v, value)) return err;
  out = std::move(value);
  return std::nullopt;
}

template <typename Record, typename T>
std::function<std::optional<std::string>(Record&, const nlohmann::json&)> field(T Record::*m) {
  return [m](Record& r, const nlohmann::json& v) { return read_value(v, r.*m); };
}

template <typename Record>
std::expected<Record, std::string> read_record(const nlohmann::json& value, const std::vector<FieldSpec<Record>>& fields,
                                               const std::string& struct_name) {
  Record record{};
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + struct_name +
                             " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto err = fields[i].store(record, value[i])) return std::unexpected(*err);
    }
    return record;
  }
  if (!value.is_object()) return std::unexpected(type_error(value, struct_name.c_str()));
  for (const auto& f : fields) {
    auto it = value.find(f.key);
    if (it == value.end()) {
      if (f.required) return std::unexpected(std::string("missing field `") + f.key + "`");
      continue;
    }
    if (auto err = f.store(record, *it)) return std::unexpected(*err);
  }
  return record;
}

const std::vector<FieldSpec<LessonMeta>>& lesson_fields() {
  using M = LessonMeta;
  static const std::vector<FieldSpec<M>> fields = {
      {"id", true, field<M>(&M::id)},
      {"folderId", false, field<M>(&M::folder_id)},
      {"title", true, field<M>(&M::title)},
      {"boardMode", true, field<M>(&M::board_mode)},
      {"paperPreset", true, field<M>(&M::paper_preset)},
      {"pageCount", true, field<M>(&M::page_count)},
      {"strokeCount", true, field<M>(&M::stroke_count)},
      {"assetBytes", true, field<M>(&M::asset_bytes)},
      {"checksumSha256", true, field<M>(&M::checksum_sha256)},
      {"isPinned", true, field<M>(&M::is_pinned)},
      {"isTrashed", true, field<M>(&M::is_trashed)},
      {"trashedAtMs", false, field<M>(&M::trashed_at_ms)},
      {"purgeAfterMs", false, field<M>(&M::purge_after_ms)},
      {"createdAtMs", true, field<M>(&M::created_at_ms)},
      {"updatedAtMs", true, field<M>(&M::updated_at_ms)},
  };
  return fields;
}

const std::vector<FieldSpec<Folder>>& folder_fields() {
  using F = Folder;
  static const std::vector<FieldSpec<F>> fields = {
      {"id", true, field<F>(&F::id)},
      {"parentId", false, field<F>(&F::parent_id)},
      {"name", true, field<F>(&F::name)},
      {"depth", true, field<F>(&F::depth)},
      {"colorToken", false, field<F>(&F::color_token)},
      {"sortOrder", true, field<F>(&F::sort_order)},
      {"updatedAtMs", true, field<F>(&F::updated_at_ms)},
  };
  return fields;
}

}  // namespace

Result<LessonMeta> map_lesson_row(const Statement& row) {
  LessonMeta m;
  RowReader r{row};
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
  if (r.error) return fail(*r.error);
  return m;
}

Result<Folder> map_folder_row(const Statement& row) {
  Folder f;
  RowReader r{row};
  r.text(f.id);
  r.opt_text(f.parent_id);
  r.text(f.name);
  r.integer(f.depth);
  r.opt_text(f.color_token);
  r.integer(f.sort_order);
  r.integer(f.updated_at_ms);
  if (r.error) return fail(*r.error);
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
  if (r.error) return fail(*r.error);
  return e;
}

Result<std::string> map_id_row(const Statement& row) { return row.text(0); }

nlohmann::ordered_json lesson_meta_json(const LessonMeta& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["folderId"] = opt(m.folder_id);
  j["title"] = m.title;
  j["boardMode"] = m.board_mode;
  j["paperPreset"] = m.paper_preset;
  j["pageCount"] = m.page_count;
  j["strokeCount"] = m.stroke_count;
  j["assetBytes"] = m.asset_bytes;
  j["checksumSha256"] = m.checksum_sha256;
  j["isPinned"] = m.is_pinned;
  j["isTrashed"] = m.is_trashed;
  j["trashedAtMs"] = opt(m.trashed_at_ms);
  j["purgeAfterMs"] = opt(m.purge_after_ms);
  j["createdAtMs"] = m.created_at_ms;
  j["updatedAtMs"] = m.updated_at_ms;
  return j;
}

nlohmann::ordered_json folder_json(const Folder& f) {
  nlohmann::ordered_json j;
  j["id"] = f.id;
  j["parentId"] = opt(f.parent_id);
  j["name"] = f.name;
  j["depth"] = f.depth;
  j["colorToken"] = opt(f.color_token);
  j["sortOrder"] = f.sort_order;
  j["updatedAtMs"] = f.updated_at_ms;
  return j;
}

std::expected<LessonMeta, std::string> read_lesson_meta(const nlohmann::json& value) {
  return read_record(value, lesson_fields(), "struct LessonMeta");
}

std::expected<Folder, std::string> read_folder(const nlohmann::json& value) {
  return read_record(value, folder_fields(), "struct Folder");
}

}  // namespace vellora
