#include "services/index_db/lessons.h"

#include <openssl/evp.h>

#include <algorithm>
#include <set>

#include "services/index_db/rows.h"
#include "services/index_db/search.h"
#include "util/text.h"

namespace vellora {

namespace {

std::string lesson_select(std::string_view tail) {
  return std::string("SELECT ") + std::string(kLessonMetaColumns) + std::string(tail);
}

const std::string kGetSql = lesson_select(" FROM lessons_index WHERE id = ?1");
const std::string kListAllSql =
    lesson_select(" FROM lessons_index WHERE is_trashed = 0 ORDER BY is_pinned DESC, updated_at_ms DESC");
const std::string kListFolderSql = lesson_select(
    " FROM lessons_index WHERE is_trashed = 0 AND folder_id IS ?1 ORDER BY is_pinned DESC, updated_at_ms DESC");
const std::string kListTrashSql = lesson_select(" FROM lessons_index WHERE is_trashed = 1 ORDER BY trashed_at_ms DESC");

// A new lesson's row takes the rowid of its full-text row (?13); an existing
// one keeps its rowid here and is moved after, if it must.
constexpr std::string_view kUpsertSql =
    "INSERT INTO lessons_index (rowid, id, folder_id, title, board_mode, paper_preset, schema_version, page_count, "
    "stroke_count, asset_bytes, checksum_sha256, is_pinned, is_trashed, trashed_at_ms, purge_after_ms, "
    "created_at_ms, updated_at_ms) VALUES (?13, ?1, (SELECT id FROM folders WHERE id = ?2), ?3, ?4, ?5, 2, ?6, ?7, "
    "?8, ?9, ?10, 0, NULL, NULL, ?11, ?12) ON CONFLICT(id) DO UPDATE SET folder_id = excluded.folder_id, "
    "title = excluded.title, board_mode = excluded.board_mode, paper_preset = excluded.paper_preset, "
    "page_count = excluded.page_count, stroke_count = excluded.stroke_count, asset_bytes = excluded.asset_bytes, "
    "checksum_sha256 = excluded.checksum_sha256, is_pinned = excluded.is_pinned, "
    "updated_at_ms = excluded.updated_at_ms, sync_version = lessons_index.sync_version + 1";
// Where a lesson's full-text row lives, and its lesson row with it. `lesson_id` is UNINDEXED, so
// "WHERE lesson_id = ?" reads every row of the table: a save would cost
// time in proportion to the library, and a full re-index its square.
// Instead the row's rowid comes from the lesson id: the first bytes of the
// id's SHA-256 choose one of 2^24 buckets of 64 rowids, and the row takes the
// lowest free rowid of its bucket. Finding the row is then a rowid range
// lookup that still checks `lesson_id`, so two ids that share a bucket never
// touch each other's row. FTS5 keeps its rowids through VACUUM. The lesson
// row is stored under the same rowid, so a search match reaches its record
// by one integer-key lookup; a rowid that holds another lesson's row is not
// free.
constexpr std::int64_t kFtsBucketSize = 64;

struct FtsBucket {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

FtsBucket fts_bucket(std::string_view lesson_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(lesson_id.data(), lesson_id.size(), digest, &size, EVP_sha256(), nullptr);
  // Three bytes: 2^24 buckets.
  std::int64_t bucket = (std::int64_t{digest[0]} << 16) | (std::int64_t{digest[1]} << 8) | digest[2];
  std::int64_t first = bucket * kFtsBucketSize + 1;
  return {first, first + kFtsBucketSize - 1};
}

constexpr std::string_view kDeleteFtsSql = "DELETE FROM lessons_fts WHERE rowid BETWEEN ?2 AND ?3 AND lesson_id = ?1";
// The rowids of a bucket taken by full-text rows or by the rows of lessons
// other than ?3, in order.
constexpr std::string_view kBucketRowsSql =
    "SELECT rowid FROM lessons_fts WHERE rowid BETWEEN ?1 AND ?2 UNION "
    "SELECT rowid FROM lessons_index WHERE rowid BETWEEN ?1 AND ?2 AND id IS NOT ?3 ORDER BY 1";
constexpr std::string_view kInsertFtsSql =
    "INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES (?4, ?1, ?2, ?3)";

// The preview of the full-text row: the folded text, cut.
std::string search_preview(std::string_view text) {
  std::string preview = fold_for_search(text);
  preview.resize(code_point_prefix(preview, kSearchPreviewChars).size());
  return preview;
}

Status run(IndexDb& db, std::string_view sql, auto&&... binds) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  int index = 0;
  (st->bind(++index, binds), ...);
  return st->run();
}

// The lowest rowid of the bucket that no row holds. A bucket full of other
// lessons' rows takes 64 ids with the same 24-bit hash prefix, which only
// crafted ids reach; that lesson then cannot be indexed.
Result<std::int64_t> free_fts_rowid(IndexDb& db, FtsBucket bucket, const std::optional<std::string>& lesson_id,
                                    std::string_view taken_sql = kBucketRowsSql) {
  auto st = db.prepare(taken_sql);
  if (!st) return fail(st.error());
  st->bind(1, bucket.first).bind(2, bucket.last).bind(3, lesson_id);
  auto taken = collect_rows(*st, [](const Statement& row) { return row.integer(0); });
  if (!taken) return fail(taken.error());
  std::int64_t candidate = bucket.first;
  for (std::int64_t rowid : *taken) {
    if (rowid != candidate) break;
    ++candidate;
  }
  if (candidate > bucket.last) return fail(error_sqlite_wrapper());
  return candidate;
}

Result<std::optional<std::int64_t>> lesson_rowid(IndexDb& db, std::string_view id) {
  auto st = db.prepare("SELECT rowid FROM lessons_index WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto rowid = st->integer(0);
  if (!rowid) return fail(rowid.error());
  return std::optional(*rowid);
}

// The writes of the upsert: the summary row and a fresh full-text row, both
// under the lowest free rowid of the lesson's bucket.
Status write_lesson_rows(IndexDb& db, const LessonMeta& m, std::string_view search_text) {
  FtsBucket bucket = fts_bucket(m.id);
  auto existing = lesson_rowid(db, m.id);
  if (!existing) return fail(existing.error());
  if (auto done = run(db, kDeleteFtsSql, std::string_view(m.id), bucket.first, bucket.last); !done) return done;
  auto rowid = free_fts_rowid(db, bucket, m.id);
  if (!rowid) return fail(rowid.error());

  auto st = db.prepare(kUpsertSql);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(m.id))
      .bind(2, m.folder_id)
      .bind(3, trim_white_space(m.title))
      .bind(4, std::string_view(m.board_mode))
      .bind(5, std::string_view(m.paper_preset))
      .bind(6, std::max<std::int64_t>(m.page_count, 1))
      .bind(7, std::max<std::int64_t>(m.stroke_count, 0))
      .bind(8, std::max<std::int64_t>(m.asset_bytes, 0))
      .bind(9, std::string_view(m.checksum_sha256))
      .bind(10, std::int64_t{m.is_pinned ? 1 : 0})
      .bind(11, m.created_at_ms)
      .bind(12, m.updated_at_ms)
      .bind(13, *existing ? std::nullopt : std::optional(*rowid));
  if (auto done = st->run(); !done) return done;
  if (*existing && **existing != *rowid) {
    auto moved = run(db, "UPDATE lessons_index SET rowid = ?2 WHERE id = ?1", std::string_view(m.id), *rowid);
    if (!moved) return moved;
  }
  return run(db, kInsertFtsSql, std::string_view(m.id), std::string_view(fold_for_search(m.title)),
             std::string_view(search_preview(search_text)), *rowid);
}

// One row changed, or E_NOT_FOUND with `message`.
Status expect_one_change(IndexDb& db, std::string_view message) {
  if (db.changes() == 0) return fail(app_error_new(ErrorCode::NotFound, std::string(message)));
  return {};
}

}  // namespace

Status index_upsert_lesson(IndexDb& db, const LessonMeta& meta, std::string_view search_text) {
  if (auto ok = validate_id(meta.id); !ok) return ok;
  if (meta.folder_id) {
    if (auto ok = validate_id(*meta.folder_id); !ok) return ok;
  }
  return all_or_nothing(db, [&] { return write_lesson_rows(db, meta, search_text); });
}

Result<std::optional<LessonMeta>> index_get_lesson(IndexDb& db, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return fail(ok.error());
  auto st = db.prepare(kGetSql);
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<LessonMeta>{};
  auto meta = map_lesson_row(*st);
  if (!meta) return fail(meta.error());
  return std::optional<LessonMeta>(std::move(*meta));
}

Result<std::vector<LessonMeta>> index_list_lessons(IndexDb& db, const LessonListFilter& filter) {
  const auto* folder = std::get_if<LessonsInFolder>(&filter);
  auto st = db.prepare(folder ? kListFolderSql : kListAllSql);
  if (!st) return fail(st.error());
  if (folder) st->bind(1, folder->folder_id);
  return collect_rows(*st, map_lesson_row);
}

Result<std::vector<LessonMeta>> index_list_trash(IndexDb& db) {
  auto st = db.prepare(kListTrashSql);
  if (!st) return fail(st.error());
  return collect_rows(*st, map_lesson_row);
}

Status index_trash_lesson(IndexDb& db, std::string_view id, std::int64_t now) {
  if (auto ok = validate_id(id); !ok) return ok;
  auto done = run(db,
                  "UPDATE lessons_index SET is_trashed = 1, trashed_at_ms = ?2, purge_after_ms = ?3 "
                  "WHERE id = ?1 AND is_trashed = 0",
                  id, now, now + kTrashRetentionMs);
  if (!done) return done;
  return expect_one_change(db, "Không tìm thấy sổ để chuyển vào Thùng rác");
}

Status index_untrash_lesson(IndexDb& db, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return ok;
  auto done = run(db,
                  "UPDATE lessons_index SET is_trashed = 0, trashed_at_ms = NULL, purge_after_ms = NULL "
                  "WHERE id = ?1 AND is_trashed = 1",
                  id);
  if (!done) return done;
  return expect_one_change(db, "Sổ không nằm trong Thùng rác");
}

Status index_pin_lesson(IndexDb& db, std::string_view id, bool pinned) {
  if (auto ok = validate_id(id); !ok) return ok;
  return run(db, "UPDATE lessons_index SET is_pinned = ?2 WHERE id = ?1", id, std::int64_t{pinned ? 1 : 0});
}

Status index_move_lesson(IndexDb& db, std::string_view id, std::optional<std::string_view> folder_id,
                         std::int64_t now) {
  if (auto ok = validate_id(id); !ok) return ok;
  if (folder_id) {
    if (auto ok = validate_id(*folder_id); !ok) return ok;
  }
  auto st = db.prepare("UPDATE lessons_index SET folder_id = ?2, updated_at_ms = ?3 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id).bind(3, now);
  if (folder_id) {
    st->bind(2, *folder_id);
  } else {
    st->bind_null(2);
  }
  return st->run();
}

Result<std::vector<std::string>> index_purge_candidates(IndexDb& db, std::int64_t now) {
  auto st = db.prepare("SELECT id FROM lessons_index WHERE is_trashed = 1 AND purge_after_ms <= ?1");
  if (!st) return fail(st.error());
  st->bind(1, now);
  return collect_rows(*st, map_id_row);
}

Status index_delete_lesson(IndexDb& db, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return ok;
  FtsBucket bucket = fts_bucket(id);
  if (auto done = run(db, kDeleteFtsSql, id, bucket.first, bucket.last); !done) return done;
  return run(db, "DELETE FROM lessons_index WHERE id = ?1", id);
}

namespace {

Result<std::int64_t> user_version(IndexDb& db) {
  auto st = db.prepare("PRAGMA user_version");
  if (!st) return fail(st.error());
  return single_integer(*st);
}

// The file's user version once every full-text row sits in its bucket.
constexpr std::int64_t kFtsRowsInBuckets = 1;

// The rowids of a bucket taken by full-text rows of lessons other than ?3
// (which has none there while its row is being moved in). Lesson rows do not
// count yet: until the next step moves them under their full-text rows they
// sit at rowids SQLite chose, 1 up, which in a large library cover whole
// buckets that no full-text row uses.
constexpr std::string_view kFtsBucketRowsSql =
    "SELECT rowid FROM lessons_fts WHERE rowid BETWEEN ?1 AND ?2 AND lesson_id IS NOT ?3 ORDER BY 1";

struct FtsRow {
  std::int64_t rowid = 0;
  std::optional<std::string> lesson_id;
  bool keep = false;
  bool gone = false;  // deleted while its bucket was cleared
};

constexpr std::int64_t kLastBucketRowid = (std::int64_t{1} << 24) * kFtsBucketSize;

// The first rowid of the bucket `rowid` lies in, if any.
std::optional<std::int64_t> bucket_holding(std::int64_t rowid) {
  if (rowid < 1 || rowid > kLastBucketRowid) return std::nullopt;
  return (rowid - 1) / kFtsBucketSize * kFtsBucketSize + 1;
}

constexpr std::string_view kMoveFtsRowSql =
    "INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) "
    "SELECT ?2, lesson_id, title, text_preview FROM lessons_fts WHERE rowid = ?1";
constexpr std::string_view kDeleteFtsRowSql = "DELETE FROM lessons_fts WHERE rowid = ?1";

// Rows written before rows had buckets took rowids 1 up, so a large library's
// strays fill whole buckets that kept rows must move into. Strays in such a
// bucket are cleared out first: moved above every bucket, or deleted if they
// are not kept.
Status clear_target_buckets(IndexDb& db, std::vector<FtsRow>& strays) {
  std::set<std::int64_t> targets;
  for (const auto& row : strays) {
    if (row.keep) targets.insert(fts_bucket(*row.lesson_id).first);
  }
  if (targets.empty()) return {};
  auto top = db.prepare("SELECT coalesce(max(rowid), 0) FROM lessons_fts");
  if (!top) return fail(top.error());
  auto highest = single_integer(*top);
  if (!highest) return fail(highest.error());
  std::int64_t parking = std::max(*highest, kLastBucketRowid) + 1;
  for (auto& row : strays) {
    auto bucket = bucket_holding(row.rowid);
    if (!bucket || !targets.contains(*bucket)) continue;
    if (row.keep) {
      if (auto moved = run(db, kMoveFtsRowSql, row.rowid, parking); !moved) return moved;
    }
    if (auto done = run(db, kDeleteFtsRowSql, row.rowid); !done) return done;
    if (row.keep) row.rowid = parking++;
    row.gone = !row.keep;
  }
  return {};
}

Status settle_fts_rows(IndexDb& db) {
  auto st = db.prepare("SELECT rowid, lesson_id FROM lessons_fts ORDER BY rowid");
  if (!st) return fail(st.error());
  auto rows = collect_rows(*st, [](const Statement& row) -> Result<FtsRow> {
    auto lesson_id = row.opt_text(1);
    if (!lesson_id) return fail(lesson_id.error());
    return FtsRow{row.integer(0).value_or(0), std::move(*lesson_id)};
  });
  if (!rows) return fail(rows.error());

  std::set<std::string, std::less<>> placed;
  std::vector<FtsRow> strays;
  for (auto& row : *rows) {
    if (!row.lesson_id) {
      strays.push_back(std::move(row));
      continue;
    }
    FtsBucket bucket = fts_bucket(*row.lesson_id);
    if (row.rowid >= bucket.first && row.rowid <= bucket.last) {
      placed.insert(*row.lesson_id);
    } else {
      strays.push_back(std::move(row));
    }
  }
  // The newest stray of a lesson (the highest rowid) is the one kept.
  auto lesson = db.prepare("SELECT 1 FROM lessons_index WHERE id = ?1");
  if (!lesson) return fail(lesson.error());
  for (auto it = strays.rbegin(); it != strays.rend(); ++it) {
    if (!it->lesson_id || placed.contains(*it->lesson_id)) continue;
    lesson->bind(1, std::string_view(*it->lesson_id));
    auto found = lesson->step();
    if (!found) return fail(found.error());
    lesson->reset();
    it->keep = *found;
    if (it->keep) placed.insert(*it->lesson_id);
  }
  if (auto cleared = clear_target_buckets(db, strays); !cleared) return cleared;
  for (auto it = strays.rbegin(); it != strays.rend(); ++it) {
    const FtsRow& row = *it;
    if (row.keep) {
      auto rowid = free_fts_rowid(db, fts_bucket(*row.lesson_id), row.lesson_id, kFtsBucketRowsSql);
      if (!rowid) return fail(rowid.error());
      if (auto moved = run(db, kMoveFtsRowSql, row.rowid, *rowid); !moved) return moved;
    }
    if (!row.gone) {
      if (auto done = run(db, kDeleteFtsRowSql, row.rowid); !done) return done;
    }
  }
  return db.exec("PRAGMA user_version = " + std::to_string(kFtsRowsInBuckets));
}

}  // namespace

Status index_settle_fts_rows(IndexDb& db) {
  auto current = user_version(db);
  if (!current) return fail(current.error());
  if (*current >= kFtsRowsInBuckets) return {};
  return all_or_nothing(db, [&] { return settle_fts_rows(db); });
}

namespace {

// Every column of a lesson row but its rowid.
constexpr std::string_view kLessonColumns =
    "id, folder_id, title, board_mode, paper_preset, schema_version, page_count, stroke_count, asset_bytes, "
    "checksum_sha256, is_pinned, is_trashed, trashed_at_ms, purge_after_ms, created_at_ms, updated_at_ms, "
    "sync_version";

constexpr std::string_view kRehomedBucketRowsSql =
    "SELECT rowid FROM lessons_fts WHERE rowid BETWEEN ?1 AND ?2 UNION "
    "SELECT rowid FROM lessons_index_rehomed WHERE rowid BETWEEN ?1 AND ?2 AND id IS NOT ?3 ORDER BY 1";

struct LessonRow {
  std::int64_t rowid = 0;
  std::optional<std::string> id;
};

// Copies the lesson rows into a table of the current layout, each under the
// rowid of its full-text row (a lesson without one under a free rowid of its
// bucket), and puts that table in the old one's place. The copy holds every
// row or the step fails.
Status rehome_lesson_rows(IndexDb& db) {
  const std::string columns(kLessonColumns);
  if (auto done = db.exec(lessons_index_sql("CREATE TABLE lessons_index_rehomed")); !done) return done;
  // Driven by the full-text rows, grouped per lesson: the lesson table is
  // found by its id, while the full-text side has no index on it.
  if (auto done =
          db.exec("INSERT INTO lessons_index_rehomed (fts_rowid, " + columns + ") SELECT f.fts_rowid, " + columns +
                  " FROM (SELECT c0 AS lesson_id, max(id) AS fts_rowid FROM lessons_fts_content GROUP BY c0) f"
                  " CROSS JOIN lessons_index l ON l.id = f.lesson_id");
      !done) {
    return done;
  }
  auto st = db.prepare(
      "SELECT rowid, id FROM lessons_index l WHERE NOT EXISTS "
      "(SELECT 1 FROM lessons_index_rehomed r WHERE r.id = l.id)");
  if (!st) return fail(st.error());
  auto without_fts = collect_rows(*st, [](const Statement& row) -> Result<LessonRow> {
    auto id = row.opt_text(1);
    if (!id) return fail(id.error());
    return LessonRow{row.integer(0).value_or(0), std::move(*id)};
  });
  if (!without_fts) return fail(without_fts.error());
  for (const auto& row : *without_fts) {
    // A row without an id has no bucket; it takes the next rowid.
    std::optional<std::int64_t> rowid;
    if (row.id) {
      auto free = free_fts_rowid(db, fts_bucket(*row.id), row.id, kRehomedBucketRowsSql);
      if (!free) return fail(free.error());
      rowid = *free;
    }
    auto copied = run(db,
                      "INSERT INTO lessons_index_rehomed (fts_rowid, " + columns + ") SELECT ?2, " + columns +
                          " FROM lessons_index WHERE rowid = ?1",
                      row.rowid, rowid);
    if (!copied) return copied;
  }
  {
    // Closed before the drop, which an unfinished read of the table blocks.
    auto same =
        db.prepare("SELECT (SELECT COUNT(*) FROM lessons_index) = (SELECT COUNT(*) FROM lessons_index_rehomed)");
    if (!same) return fail(same.error());
    auto all_copied = single_integer(*same);
    if (!all_copied) return fail(all_copied.error());
    if (*all_copied != 1) return fail(error_sqlite_wrapper());
  }
  return db.exec("DROP TABLE lessons_index; ALTER TABLE lessons_index_rehomed RENAME TO lessons_index;" +
                 std::string(kLessonsIndexIndexesSql) +
                 "PRAGMA user_version = " + std::to_string(kLessonsUnderFtsRowidsVersion) + ";");
}

}  // namespace

Status index_store_lessons_under_fts_rowids(IndexDb& db) {
  auto current = user_version(db);
  if (!current) return fail(current.error());
  if (*current >= kLessonsUnderFtsRowidsVersion) return {};
  // The lesson table is replaced while rows of other tables refer to it:
  // with foreign keys on, dropping it would delete or refuse them. The switch
  // takes effect only outside a transaction.
  if (auto off = db.exec("PRAGMA foreign_keys = OFF"); !off) return off;
  Status done = db.exec("BEGIN IMMEDIATE");
  if (done) {
    done = rehome_lesson_rows(db);
    if (done) done = db.exec("COMMIT");
    if (!done) (void)db.exec("ROLLBACK");
  }
  if (auto on = db.exec("PRAGMA foreign_keys = ON"); !on && done) return on;
  return done;
}

namespace {

// Brings the rows whose text is not composed to what the upsert writes now.
// The rows are found first and written after: the table is not changed
// while it is being read.
Status compose_fts_text(IndexDb& db) {
  std::vector<std::int64_t> rowids;
  {
    auto st = db.prepare("SELECT rowid, title, text_preview FROM lessons_fts");
    if (!st) return fail(st.error());
    std::optional<std::string> title;
    std::optional<std::string> preview;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      if (!st->read_opt_text(1, title) || !st->read_opt_text(2, preview)) return fail(error_sqlite_wrapper());
      if ((!title || is_nfc(*title)) && (!preview || is_nfc(*preview))) continue;
      auto rowid = st->integer(0);
      if (!rowid) return fail(rowid.error());
      rowids.push_back(*rowid);
    }
  }
  for (std::int64_t rowid : rowids) {
    auto st = db.prepare("SELECT title, text_preview FROM lessons_fts WHERE rowid = ?1");
    if (!st) return fail(st.error());
    st->bind(1, rowid);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) continue;
    auto title = st->opt_text(0);
    if (!title) return fail(title.error());
    auto preview = st->opt_text(1);
    if (!preview) return fail(preview.error());
    st->reset();
    auto composed = [](const std::optional<std::string>& text, auto compose) {
      return text ? std::optional<std::string>(compose(*text)) : std::nullopt;
    };
    auto done = run(db, "UPDATE lessons_fts SET title = ?2, text_preview = ?3 WHERE rowid = ?1", rowid,
                    composed(*title, fold_for_search), composed(*preview, search_preview));
    if (!done) return done;
  }
  return db.exec("PRAGMA user_version = " + std::to_string(kFtsTextComposedVersion));
}

}  // namespace

Status index_compose_fts_text(IndexDb& db) {
  auto current = user_version(db);
  if (!current) return fail(current.error());
  // Only after the lesson rows were moved: the version says the move is done too.
  if (*current != kLessonsUnderFtsRowidsVersion) return {};
  return all_or_nothing(db, [&] { return compose_fts_text(db); });
}

Result<std::int64_t> index_count_active_lessons(IndexDb& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM lessons_index WHERE is_trashed = 0");
  if (!st) return fail(st.error());
  return single_integer(*st);
}

LessonMeta lesson_meta_from_scan(const LessonScan& scan, std::string_view id,
                                 const std::optional<std::string>& folder_id, std::string checksum,
                                 std::uint64_t asset_bytes, const std::optional<LessonMeta>& existing,
                                 std::int64_t now) {
  LessonMeta m;
  m.id = std::string(id);
  m.folder_id = folder_id ? folder_id : (existing ? existing->folder_id : std::nullopt);
  std::string title = scan.title().value_or("");
  m.title = std::string(code_point_prefix(trim_white_space(title), kLessonTitleMaxChars));
  if (m.title.empty()) m.title = std::string(kUntitledLesson);
  m.board_mode = scan.mode() == "infinite" ? "infinite" : "paged";
  m.paper_preset = scan.first_page_paper().value_or("white");
  m.page_count = scan.page_count();
  m.stroke_count = scan.stroke_count();
  m.asset_bytes = static_cast<std::int64_t>(asset_bytes);
  m.checksum_sha256 = std::move(checksum);
  m.is_pinned = existing && existing->is_pinned;
  m.created_at_ms = existing ? existing->created_at_ms : now;
  m.updated_at_ms = now;
  return m;
}

}  // namespace vellora
