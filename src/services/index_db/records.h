// The records that leave the index database and their JSON form.
//
// JSON keys are written in declaration order, every key present, absent
// optionals as null. Reading (for backup restore) accepts an object in any
// key order (unknown keys skipped, duplicates refused) or an array in
// declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/document/ids.h"
#include "services/index_db/sqlite.h"

namespace vellora {

struct LessonMeta {
  std::string id;
  std::optional<std::string> folder_id;
  std::string title;
  std::string board_mode;
  std::string paper_preset;
  std::int64_t page_count = 1;
  std::int64_t stroke_count = 0;
  std::int64_t asset_bytes = 0;
  std::string checksum_sha256;
  bool is_pinned = false;
  bool is_trashed = false;
  std::optional<std::int64_t> trashed_at_ms;
  std::optional<std::int64_t> purge_after_ms;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;

  bool operator==(const LessonMeta&) const = default;
};

struct Folder {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
  std::int64_t depth = 1;
  std::optional<std::string> color_token;
  std::int64_t sort_order = 0;
  std::int64_t updated_at_ms = 0;

  bool operator==(const Folder&) const = default;
};

struct RosterEntry {
  std::string id;
  std::string class_label;
  std::string display_name;
  std::int64_t pick_count = 0;
  std::optional<std::int64_t> last_picked_ms;

  bool operator==(const RosterEntry&) const = default;
};

inline constexpr std::string_view kLessonMetaColumns =
    "id, folder_id, title, board_mode, paper_preset, page_count, stroke_count, asset_bytes, checksum_sha256, "
    "is_pinned, is_trashed, trashed_at_ms, purge_after_ms, created_at_ms, updated_at_ms";
inline constexpr std::string_view kLessonMetaColumnsL =
    "l.id, l.folder_id, l.title, l.board_mode, l.paper_preset, l.page_count, l.stroke_count, l.asset_bytes, "
    "l.checksum_sha256, l.is_pinned, l.is_trashed, l.trashed_at_ms, l.purge_after_ms, l.created_at_ms, "
    "l.updated_at_ms";
inline constexpr std::string_view kFolderColumns = "id, parent_id, name, depth, color_token, sort_order, updated_at_ms";
inline constexpr std::string_view kRosterColumns = "id, class_label, display_name, pick_count, last_picked_ms";

Result<LessonMeta> map_lesson_row(const Statement& row);
// The same into a record the caller holds, such as the next place of a list
// reserved ahead; on failure the record is left part-filled.
Status read_lesson_row(const Statement& row, LessonMeta& m);
Result<Folder> map_folder_row(const Statement& row);
Result<RosterEntry> map_roster_row(const Statement& row);
Result<std::string> map_id_row(const Statement& row);

nlohmann::ordered_json lesson_meta_json(const LessonMeta& m);
nlohmann::ordered_json folder_json(const Folder& f);
nlohmann::ordered_json roster_entry_json(const RosterEntry& e);

// Readers for backup restore; errors carry the reader's reason text.
std::expected<LessonMeta, std::string> read_lesson_meta(const nlohmann::json& value);
std::expected<Folder, std::string> read_folder(const nlohmann::json& value);

}  // namespace vellora
