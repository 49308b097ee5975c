// Lesson rows of the index: one summary row per lesson in `lessons_index`,
// kept together with the lesson's one full-text row in `lessons_fts`.
//
// Promises:
//  - every id (lesson or folder) passes validate_id before any SQL runs;
//  - the upsert writes the summary row and its full-text row in one
//    transaction (a savepoint, so a caller may batch many upserts inside a
//    transaction of its own): a failure leaves neither changed;
//  - a lesson's full-text row sits in a bucket of 64 rowids chosen by the
//    SHA-256 of its id, so the upsert and the delete find it by a rowid
//    range instead of reading the whole full-text table; its lesson row
//    sits under the same rowid;
//  - the upsert keeps an existing row's trash state, creation time and
//    schema version, counts `sync_version` up, clamps the counts
//    (pages >= 1, strokes >= 0, asset bytes >= 0) and files a lesson whose
//    folder does not exist at the root;
//  - a row is live (is_trashed 0, no trash times) or trashed (is_trashed 1,
//    both trash times set, purge time = trash time + 30 days); trashing,
//    untrashing and pinning leave `updated_at_ms` alone.
//
// Every function runs on the single connection under the library lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/app_error.h"
#include "services/document/lesson_document.h"
#include "services/index_db/index_db.h"
#include "services/index_db/records.h"

namespace vellora {

inline constexpr std::size_t kLessonTitleMaxChars = 200;
inline constexpr std::string_view kUntitledLesson = "Sổ chưa đặt tên";

// A lesson's row as its document gives it: title (trimmed, cut to its
// length, or the untitled name), mode, paper and counts from the scan; the
// folder given, else the existing row's; pin and creation time from the
// existing row, if any.
LessonMeta lesson_meta_from_scan(const LessonScan& scan, std::string_view id,
                                 const std::optional<std::string>& folder_id, std::string checksum,
                                 std::uint64_t asset_bytes, const std::optional<LessonMeta>& existing,
                                 std::int64_t now);

// Thirty days: how long a trashed lesson stays before it may be purged.
inline constexpr std::int64_t kTrashRetentionMs = 2'592'000'000;
// Characters (code points, after folding) of search text kept per lesson.
inline constexpr std::size_t kSearchPreviewChars = 4000;

// The filter of the library list: every live lesson, or the live lessons of
// one folder (no folder id = the root of the library).
struct AllLessons {};
struct LessonsInFolder {
  std::optional<std::string> folder_id;
};
using LessonListFilter = std::variant<AllLessons, LessonsInFolder>;

Status index_upsert_lesson(IndexDb& db, const LessonMeta& meta, std::string_view search_text);
Result<std::optional<LessonMeta>> index_get_lesson(IndexDb& db, std::string_view id);
// Live lessons, pinned first, then newest `updated_at_ms` first.
Result<std::vector<LessonMeta>> index_list_lessons(IndexDb& db, const LessonListFilter& filter);
// Trashed lessons, most recently trashed first.
Result<std::vector<LessonMeta>> index_list_trash(IndexDb& db);
Status index_trash_lesson(IndexDb& db, std::string_view id, std::int64_t now);
Status index_untrash_lesson(IndexDb& db, std::string_view id);
Status index_pin_lesson(IndexDb& db, std::string_view id, bool pinned);
// No folder id = the root. A folder id that names no folder fails (E_INPUT).
Status index_move_lesson(IndexDb& db, std::string_view id, std::optional<std::string_view> folder_id, std::int64_t now);
// Ids of trashed lessons whose purge time is at or before `now`.
Result<std::vector<std::string>> index_purge_candidates(IndexDb& db, std::int64_t now);
Status index_delete_lesson(IndexDb& db, std::string_view id);
Result<std::int64_t> index_count_active_lessons(IndexDb& db);

// Brings full-text rows that lie outside their lesson's bucket (written
// before rows had buckets, or by another program) into it, where the upsert
// and the delete find them: a lesson's only row moves into its bucket, any
// other such row (its lesson has a row in the bucket already, or no lesson
// row at all) is deleted. All or nothing; done once per file, which the
// file's user version records.
Status index_settle_fts_rows(IndexDb& db);

// Moves every lesson row under the rowid of its lesson's full-text row (a
// lesson without one under a free rowid of its bucket), rebuilding the lesson
// table in the current layout. Run after index_settle_fts_rows, in one
// transaction: if it cannot finish, the file stays as it was and the library
// keeps working (the search then finds records by id). Done once per file,
// which the file's user version records.
Status index_store_lessons_under_fts_rowids(IndexDb& db);
// The file's user version from then on.
inline constexpr std::int64_t kLessonsUnderFtsRowidsVersion = 2;

// Rewrites the full-text rows whose title or preview is not composed (NFC),
// as the upsert now writes them: written by an older build from text with
// separate marks, such rows match a query only where the tokenizer happens
// to fold both forms alike. Run after index_store_lessons_under_fts_rowids
// has finished (a file it left as it was is not touched); all or nothing,
// once per file, which the file's user version records.
Status index_compose_fts_text(IndexDb& db);
// The file's user version from then on.
inline constexpr std::int64_t kFtsTextComposedVersion = 3;

}  // namespace vellora
