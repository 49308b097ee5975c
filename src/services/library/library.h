// The library service: keeps the lesson files and the index in step. Every
// operation that changes a lesson file updates the lesson's index row and
// its full-text row in the same call; the file store never touches the
// index itself.
//
// Every operation takes the index connection and must be called with the
// library lock held (none takes it); saves and restores take the lesson
// store's save lock inside it (the whole order is in AppState's header).
// `now` is Unix milliseconds, read once by the caller.
//
// A save or restore either answers success with the new file and its row
// in place, or answers an error with the lesson's files and row as they
// were (or, when putting the files back fails too, with "rollbackFailed"
// in its detail and the mark left for start-up). Before its files move it
// marks the lesson in the index ("app_kv" key "library.saving.<id>"), in a
// commit flushed to the device, so the mark outlasts whatever power cut
// the moved files outlast; the mark goes in the same transaction as the
// new row. A process killed between the two leaves the mark, and start-up
// settles the marked lessons' files and indexes them again, so the library
// never lists a row behind its file without reading every lesson at
// start-up.
//
// Start-up never removes a lesson folder that holds a file: a folder that
// does not open stays unindexed and is tried again at every start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

struct LessonSaveResult {
  std::string checksum_sha256;
  std::int64_t saved_at_ms = 0;
  std::int64_t stroke_count = 0;
};

class LibraryService {
 public:
  explicit LibraryService(LessonStore& lessons);
  LibraryService(const LibraryService&) = delete;
  LibraryService& operator=(const LibraryService&) = delete;

  Result<OpenedLessonFile> open(IndexDb& db, std::string_view id, std::int64_t now, OpenedTextForm form = {});
  Result<LessonSaveResult> save(IndexDb& db, std::string_view id, std::string_view text,
                                const std::optional<std::string>& folder_id, std::int64_t now);
  Result<std::string> restore_previous(IndexDb& db, std::string_view id, std::int64_t now);
  Status delete_forever(IndexDb& db, std::string_view id);
  Result<std::vector<std::string>> purge_expired_trash(IndexDb& db, std::int64_t now);
  // Every lesson folder's files are settled after a cut-off swap (see
  // LessonStore::settle_swap); folders without a row are then indexed when
  // they open, and removed only when they hold no file at all. The number
  // indexed.
  Result<std::int64_t> reconcile(IndexDb& db, std::int64_t now);
  // Settles the files of the lessons whose save or restore was cut off
  // between its mark and its row, and indexes them again; gives how many
  // rows it wrote. A lesson whose files cannot be settled keeps its mark.
  Result<std::int64_t> settle_interrupted_saves(IndexDb& db, std::int64_t now);
  // Runs after a save's files are swapped and before its row is written;
  // crash tests stop the process there.
  void set_swap_fault_for_tests(std::function<void()> fault) { swap_fault_ = std::move(fault); }

 private:
  Result<LessonMeta> reindex(IndexDb& db, std::string_view id, const LessonScan& scan, std::string checksum,
                             const std::optional<std::string>& folder_id, const std::optional<LessonMeta>& existing,
                             std::int64_t now);
  // The steps around a swap of `id`'s files: mark it, then write its row
  // and clear the mark together. `meta` receives the row written.
  LessonSwapSteps swap_steps(IndexDb& db, std::string_view id, const std::optional<std::string>& folder_id,
                             const std::optional<LessonMeta>& existing, std::int64_t now,
                             std::optional<LessonMeta>& meta);
  Result<SavedLessonFile> save_file(IndexDb& db, std::string_view id, std::string_view text,
                                    const std::optional<std::string>& folder_id,
                                    const std::optional<LessonMeta>& existing, std::int64_t now,
                                    std::optional<LessonMeta>& meta);

  LessonStore& lessons_;
  std::function<void()> swap_fault_;
};

nlohmann::ordered_json lesson_save_result_json(const LessonSaveResult& result);

}  // namespace vellora
