// The lesson file store: one folder per lesson under "<data>/lessons/<id>"
// holding "lesson.json" (current), "lesson.prev.json" (the save before it),
// the save in progress "lesson.json.tmp", the version-1 backup
// "lesson.v1.bak.json", a set-aside "lesson.corrupt.json" and "assets".
//
// Promises:
//  - every id passes validate_id before any path is built;
//  - a save never changes current before its last rename: the new text is
//    written to the temporary file and flushed first, the old current (when
//    usable) becomes previous, then the temporary file replaces current and
//    the folder is flushed. After a crash at any moment, current or, when it
//    is missing, the temporary file or previous holds one of the last two
//    complete saves;
//  - previous always holds a complete, usable document;
//  - a saved text is stored byte for byte and parsed once; texts the store
//    produces itself are canonical (compact, members in name order);
//  - the store knows nothing of the index.
//
// Locks: `save_lesson_file` and `restore_prev_lesson` take the process-wide
// lesson-file lock (broken by a panic: E_BUSY "Đang lưu sổ khác"). Callers
// hold the library lock around every call but `build_lesson_history`; the
// lesson-file lock is only ever taken inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/document/lesson_document.h"

namespace vellora {

inline constexpr std::size_t kLessonMaxBytes = 67'108'864;  // 64 MiB

struct OpenedLessonFile {
  std::optional<std::uint64_t> migrated_from;
  std::string json;
  std::vector<std::string> student_names;
  std::optional<std::string> recovered_from;  // "tmp" or "prev"
  std::uint64_t dropped_assets = 0;
  bool needs_save = false;
  LessonScan scan;  // what `json` holds, for the library row
  // SHA-256 of the bytes that "lesson.json" now holds; empty when the
  // document still has to be saved (`needs_save`).
  std::string checksum_sha256;
};

struct SavedLessonFile {
  std::string checksum_sha256;
  LessonScan scan;  // what the saved text holds
};

struct LessonVersionInfo {
  std::int64_t updated_at_ms = 0;
  std::int64_t page_count = 1;
  std::int64_t stroke_count = 0;
  std::uint64_t size_bytes = 0;
  std::string checksum_sha256;
};

struct LessonHistory {
  std::optional<LessonVersionInfo> current;
  std::optional<LessonVersionInfo> previous;
  bool has_v1_backup = false;
};

Result<std::filesystem::path> lesson_file_path(const std::filesystem::path& data_dir, std::string_view id);

Result<OpenedLessonFile> open_lesson_file(const std::filesystem::path& data_dir, std::string_view id);
// The SHA-256 of the text, as 64 lower-case hexadecimal digits.
Result<std::string> save_lesson_file(const std::filesystem::path& data_dir, std::string_view id, std::string_view text);
// The same save, also giving what the text holds.
Result<SavedLessonFile> save_lesson_file_scanned(const std::filesystem::path& data_dir, std::string_view id,
                                                 std::string_view text);
Result<std::string> restore_prev_lesson(const std::filesystem::path& data_dir, std::string_view id);
Result<LessonHistory> build_lesson_history(const std::filesystem::path& data_dir, std::string_view id);
std::optional<LessonVersionInfo> summarize_lesson_file(const std::filesystem::path& path, std::string_view id);
std::vector<std::string> list_lesson_dirs(const std::filesystem::path& data_dir);
Status lesson_dir_op(const std::filesystem::path& data_dir, std::string_view id);

nlohmann::ordered_json lesson_version_info_json(const LessonVersionInfo& info);
nlohmann::ordered_json lesson_history_json(const LessonHistory& history);

}  // namespace vellora
