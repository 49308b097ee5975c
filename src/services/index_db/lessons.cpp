#include "services/index_db/lessons.h"

#include <algorithm>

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
const std::string kListTrashSql =
    lesson_select(" FROM lessons_index WHERE is_trashed = 1 ORDER BY trashed_at_ms DESC");

constexpr std::string_view kUpsertSql =
    "INSERT INTO lessons_index (id, folder_id, title, board_mode, paper_preset, schema_version, page_count, "
    "stroke_count, asset_bytes, checksum_sha256, is_pinned, is_trashed, trashed_at_ms, purge_after_ms, "
    "created_at_ms, updated_at_ms) VALUES (?1, (SELECT id FROM folders WHERE id = ?2), ?3, ?4, ?5, 2, ?6, ?7, "
    "?8, ?9, ?10, 0, NULL, NULL, ?11, ?12) ON CONFLICT(id) DO UPDATE SET folder_id = excluded.folder_id, "
    "title = excluded.title, board_mode = excluded.board_mode, paper_preset = excluded.paper_preset, "
    "page_count = excluded.page_count, stroke_count = excluded.stroke_count, asset_bytes = excluded.asset_bytes, "
    "checksum_sha256 = excluded.checksum_sha256, is_pinned = excluded.is_pinned, "
    "updated_at_ms = excluded.updated_at_ms, sync_version = lessons_index.sync_version + 1";
constexpr std::string_view kDeleteFtsSql = "DELETE FROM lessons_fts WHERE lesson_id = ?1";
constexpr std::string_view kInsertFtsSql =
    "INSERT INTO lessons_fts (lesson_id, title, text_preview) VALUES (?1, ?2, ?3)";

Status run(IndexDb& db, std::string_view sql, auto&&... binds) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  int index = 0;
  (st->bind(++index, binds), ...);
  return st->run();
}

// Steps 3 to 6 of the upsert: the summary row, then a fresh full-text row.
Status write_lesson_rows(IndexDb& db, const LessonMeta& m, std::string_view search_text) {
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
      .bind(12, m.updated_at_ms);
  if (auto done = st->run(); !done) return done;

  if (auto done = run(db, kDeleteFtsSql, std::string_view(m.id)); !done) return done;
  std::string preview = fold_d_stroke(search_text);
  preview.resize(code_point_prefix(preview, kSearchPreviewChars).size());
  return run(db, kInsertFtsSql, std::string_view(m.id), std::string_view(fold_d_stroke(m.title)),
             std::string_view(preview));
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
  // A savepoint is a transaction of its own when none is open, and nests
  // inside one a caller opened (a reconcile or a restore that batches).
  if (auto ok = db.exec("SAVEPOINT index_upsert_lesson"); !ok) return ok;
  auto written = write_lesson_rows(db, meta, search_text);
  if (written) written = db.exec("RELEASE index_upsert_lesson");
  if (!written) {
    (void)db.exec("ROLLBACK TO index_upsert_lesson");
    (void)db.exec("RELEASE index_upsert_lesson");
  }
  return written;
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
  if (auto done = run(db, kDeleteFtsSql, id); !done) return done;
  return run(db, "DELETE FROM lessons_index WHERE id = ?1", id);
}

Result<std::int64_t> index_count_active_lessons(IndexDb& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM lessons_index WHERE is_trashed = 0");
  if (!st) return fail(st.error());
  return single_integer(*st);
}

}  // namespace vellora
