// The library service: keeps the lesson files and the index in step. Every
// operation that changes a lesson file updates the lesson's index row and
// its full-text row in the same call; the file store never touches the
// index itself.
//
// Every operation takes the index connection and must be called with the
// library lock held (none takes it); saves and restores take the
// lesson-file lock inside it. `now` is Unix milliseconds, read once by the
// caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/index_db/index_db.h"
#include "services/index_db/records.h"
#include "services/lesson_store/lesson_store.h"

namespace vellora {

inline constexpr std::size_t kLessonTitleMaxChars = 200;
inline constexpr std::string_view kUntitledLesson = "Sổ chưa đặt tên";

struct LessonSaveResult {
  std::string checksum_sha256;
  std::int64_t saved_at_ms = 0;
  std::int64_t stroke_count = 0;
};

Result<OpenedLessonFile> open_lesson(IndexDb& db, const std::filesystem::path& data_dir, std::string_view id,
                                     std::int64_t now);
Result<LessonSaveResult> save_lesson(IndexDb& db, const std::filesystem::path& data_dir, std::string_view id,
                                     std::string_view text, const std::optional<std::string>& folder_id,
                                     std::int64_t now);
Result<std::string> restore_previous(IndexDb& db, const std::filesystem::path& data_dir, std::string_view id,
                                     std::int64_t now);
Status delete_forever(IndexDb& db, const std::filesystem::path& data_dir, std::string_view id);
Result<std::vector<std::string>> purge_expired_trash(IndexDb& db, const std::filesystem::path& data_dir,
                                                     std::int64_t now);
Result<std::int64_t> reconcile_library(IndexDb& db, const std::filesystem::path& data_dir, std::int64_t now);

// Start-up: reconcile, then purge; failures are dropped.
void library_startup(IndexDb& db, const std::filesystem::path& data_dir, std::int64_t now);

LessonMeta lesson_meta_from_scan(const LessonScan& scan, std::string_view id,
                                 const std::optional<std::string>& folder_id, std::string checksum,
                                 std::uint64_t asset_bytes, const std::optional<LessonMeta>& existing,
                                 std::int64_t now);

nlohmann::ordered_json lesson_save_result_json(const LessonSaveResult& result);

}  // namespace vellora
