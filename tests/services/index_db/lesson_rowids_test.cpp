// Libraries written before lesson rows were stored under the rowids of their
// full-text rows: opening one moves them there once, keeps every row, and
// the library answers as it did; a move that cannot finish leaves the file
// as it was and the library still works.
#include <algorithm>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "services/index_db/search.h"
#include "support/index_fixture.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::make_lesson;
using vellora::test::plain_search;
using vellora::test::TempDir;

namespace {

using Strings = std::vector<std::string>;

// The lesson table as such files hold it: keyed by its text id, rowids of
// SQLite's own choosing.
constexpr const char* kOlderLessonTable = R"SQL(
PRAGMA foreign_keys = OFF;
DROP TABLE lessons_index;
CREATE TABLE lessons_index (
  id TEXT PRIMARY KEY CHECK (length(id) BETWEEN 1 AND 128),
  folder_id TEXT NULL REFERENCES folders(id) ON DELETE SET NULL,
  title TEXT NOT NULL CHECK (length(trim(title)) BETWEEN 1 AND 200),
  board_mode TEXT NOT NULL CHECK (board_mode IN ('paged', 'infinite')),
  paper_preset TEXT NOT NULL DEFAULT 'white',
  schema_version INTEGER NOT NULL DEFAULT 2 CHECK (schema_version >= 1),
  page_count INTEGER NOT NULL DEFAULT 1 CHECK (page_count >= 1),
  stroke_count INTEGER NOT NULL DEFAULT 0 CHECK (stroke_count >= 0),
  asset_bytes INTEGER NOT NULL DEFAULT 0 CHECK (asset_bytes >= 0),
  checksum_sha256 TEXT NOT NULL,
  is_pinned INTEGER NOT NULL DEFAULT 0 CHECK (is_pinned IN (0, 1)),
  is_trashed INTEGER NOT NULL DEFAULT 0 CHECK (is_trashed IN (0, 1)),
  trashed_at_ms INTEGER NULL,
  purge_after_ms INTEGER NULL,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  sync_version INTEGER NOT NULL DEFAULT 0,
  CHECK ((is_trashed = 0 AND trashed_at_ms IS NULL AND purge_after_ms IS NULL)
      OR (is_trashed = 1 AND trashed_at_ms IS NOT NULL AND purge_after_ms IS NOT NULL))
);
CREATE INDEX idx_lessons_active_updated
  ON lessons_index(is_trashed, folder_id, is_pinned DESC, updated_at_ms DESC);
CREATE INDEX idx_lessons_trash_purge
  ON lessons_index(purge_after_ms) WHERE is_trashed = 1;
PRAGMA foreign_keys = ON;
)SQL";

const char* const kQueries[] = {"hàm số", "đồ thị", "tam giác", "tr", "bài 1", "bài", "xyz", "phương trình hàm"};

struct Snapshot {
  Strings rows;                   // every column of every lesson row, by id
  Strings other_rows;             // folders and asset references
  std::vector<Strings> searches;  // ids found, per query and limit
  Strings trash;

  bool operator==(const Snapshot&) const = default;
};

Strings all_rows(IndexDb& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << sql;
  Strings out;
  if (!st) return out;
  while (*st->step()) out.push_back(st->opt_text(0)->value_or("NULL"));
  return out;
}

Strings ids(const Result<std::vector<LessonMeta>>& list) {
  EXPECT_TRUE(list) << (list ? "" : list.error().message);
  Strings out;
  if (list) {
    for (const auto& m : *list) out.push_back(m.id);
  }
  return out;
}

Snapshot snapshot(IndexDb& db) {
  Snapshot s;
  s.rows = all_rows(
      db,
      "SELECT quote(id) || '|' || quote(folder_id) || '|' || quote(title) || '|' || quote(board_mode) || '|' || "
      "quote(paper_preset) || '|' || quote(schema_version) || '|' || quote(page_count) || '|' || quote(stroke_count) "
      "|| '|' || quote(asset_bytes) || '|' || quote(checksum_sha256) || '|' || quote(is_pinned) || '|' || "
      "quote(is_trashed) || '|' || quote(trashed_at_ms) || '|' || quote(purge_after_ms) || '|' || quote(created_at_ms) "
      "|| '|' || quote(updated_at_ms) || '|' || quote(sync_version) "
      "FROM lessons_index ORDER BY id");
  s.other_rows = all_rows(db,
                          "SELECT 'folder|' || id || '|' || name FROM folders UNION ALL "
                          "SELECT 'asset|' || lesson_id || '|' || asset_hash FROM asset_refs ORDER BY 1");
  for (const char* q : kQueries) {
    for (std::int64_t limit : {1, 5, 50}) {
      auto found = index_search(db, q, limit);
      s.searches.push_back(ids(found));
      // Full records, not only their ids.
      if (found && !found->empty()) {
        auto got = index_get_lesson(db, found->front().id);
        EXPECT_TRUE(got && *got && **got == found->front()) << q;
      }
    }
  }
  s.trash = ids(index_list_trash(db));
  return s;
}

std::int64_t scalar(IndexDb& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << sql;
  if (!st || !*st->step()) return -1;
  return st->integer(0).value_or(-1);
}

// Lesson rows whose full-text row sits under another rowid.
std::int64_t rows_out_of_step(IndexDb& db) {
  return scalar(db,
                "SELECT COUNT(*) FROM lessons_fts_content c JOIN lessons_index l ON l.id = c.c0 "
                "WHERE l.rowid <> c.id");
}

class OlderLibrary : public ::testing::TestWithParam<int> {
 protected:
  std::filesystem::path path() { return dir_ / "index.sqlite"; }

  // A library in the older layout: lessons in folders, some trashed, with
  // assets; full-text rows at rowids of their own (user version 0) or moved
  // into their buckets (1); a lesson without a full-text row and a
  // full-text row without a lesson. `tamper` runs last, on the raw file, and
  // adds `added_rows` lesson rows.
  void build(const std::string& tamper = "", std::size_t added_rows = 1) {
    { ASSERT_TRUE(index_open(path())); }
    auto raw = Database::open(path().string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    IndexDb& db = *raw;
    ASSERT_TRUE(db.exec(kOlderLessonTable));
    ASSERT_TRUE(db.exec("PRAGMA user_version = 0"));
    ASSERT_TRUE(index_create_folder(db, "fol_a", std::nullopt, "Đại số", 1));
    ASSERT_TRUE(index_create_folder(db, "fol_b", std::nullopt, "Hình học", 2));
    const char* words[] = {"hàm", "số", "đồ", "thị", "phương", "trình", "tam", "giác", "vuông", "góc"};
    std::uint64_t seed = 99;
    auto next = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<std::size_t>(seed >> 33);
    };
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int i = 0; i < 60; ++i) {
      std::string id = "les_" + std::to_string(i);
      std::string folder = i % 3 == 0 ? "NULL" : i % 3 == 1 ? "'fol_a'" : "'fol_b'";
      std::string trash = i % 7 == 0 ? "1, " + std::to_string(i) + ", " + std::to_string(i + 5) : "0, NULL, NULL";
      ASSERT_TRUE(
          db.exec("INSERT INTO lessons_index (id, folder_id, title, board_mode, checksum_sha256, is_pinned, "
                  "is_trashed, trashed_at_ms, purge_after_ms, created_at_ms, updated_at_ms, sync_version) "
                  "VALUES ('" +
                  id + "', " + folder + ", 'Bài " + std::to_string(i) + "', 'paged', 'abc', " +
                  std::to_string(i % 5 == 0) + ", " + trash + ", " + std::to_string(i) + ", " +
                  std::to_string(1000 + i) + ", " + std::to_string(i % 4) + ")"));
      if (i == 13) continue;  // no full-text row
      std::string text;
      for (std::size_t w = 0, n = 3 + next() % 20; w < n; ++w) text += std::string(words[next() % 10]) + " ";
      ASSERT_TRUE(db.exec("INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES (" +
                          std::to_string(5000 - 7 * i) + ", '" + id + "', 'Bai " + std::to_string(i) + "', '" + text +
                          "')"));
    }
    ASSERT_TRUE(db.exec(
        "INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES (9000, 'les_gone', 'Bai', 'ham so');"
        "INSERT INTO asset_refs (lesson_id, asset_hash, ext, kind, mime_type, size_bytes, created_at_ms) VALUES"
        " ('les_4', '" +
        std::string(64, 'b') + "', 'png', 'image', 'image/png', 10, 1), ('les_21', '" + std::string(64, 'c') +
        "', 'pdf', 'pdf', 'application/pdf', 20, 1);"));
    ASSERT_TRUE(db.exec("COMMIT"));
    if (GetParam() == 1) ASSERT_TRUE(index_settle_fts_rows(db));
    if (!tamper.empty()) ASSERT_TRUE(db.exec(tamper));
    before_ = snapshot(db);
    ASSERT_FALSE(before_.searches.front().empty());
    ASSERT_EQ(before_.rows.size(), 60u + (tamper.empty() ? 0 : added_rows));
  }

  // The library as before. Full-text rows at rowids of their own move into
  // their buckets at the open, which reorders matches of equal score: those
  // searches are held against the plain join instead.
  void expect_as_before(IndexDb& db) {
    Snapshot now = snapshot(db);
    if (GetParam() == 0) {
      now.searches = before_.searches;
      for (const char* q : kQueries) EXPECT_EQ(ids(index_search(db, q, 50)), plain_search(db, q, 50)) << q;
    }
    EXPECT_EQ(now, before_);
  }

  std::int64_t version(IndexDb& db) { return scalar(db, "PRAGMA user_version"); }
  bool keyed_by_fts_rowid(IndexDb& db) {
    return scalar(db, "SELECT COUNT(*) FROM pragma_table_info('lessons_index') WHERE name = 'fts_rowid'") == 1;
  }

  TempDir dir_;
  Snapshot before_;
};

}  // namespace

TEST_P(OlderLibrary, OpeningMovesLessonRowsUnderTheirFullTextRowsAndAnswersAsBefore) {
  build();
  Snapshot once;
  {
    auto db = index_open(path());
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(version(*db), kFtsTextComposedVersion);
    EXPECT_TRUE(keyed_by_fts_rowid(*db));
    EXPECT_EQ(rows_out_of_step(*db), 0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_lessons_%'"), 2);
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
    expect_as_before(*db);

    // Every write keeps the rows in step, and the search agrees with the
    // plain join throughout.
    ASSERT_TRUE(index_upsert_lesson(
        *db,
        [&] {
          LessonMeta m = **index_get_lesson(*db, "les_13");
          m.title = "Bài 13 mới";
          return m;
        }(),
        "hàm số đồ thị"));
    ASSERT_TRUE(index_upsert_lesson(*db, make_lesson("les_new", "Hàm số mới"), "tam giác vuông"));
    ASSERT_TRUE(index_trash_lesson(*db, "les_1", 77));
    ASSERT_TRUE(index_untrash_lesson(*db, "les_7"));
    ASSERT_TRUE(index_delete_lesson(*db, "les_2"));
    EXPECT_EQ(rows_out_of_step(*db), 0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM asset_refs"), 2);
    for (const char* q : kQueries) {
      for (std::int64_t limit : {1, 5, 50})
        EXPECT_EQ(ids(index_search(*db, q, limit)), plain_search(*db, q, limit)) << q;
    }
    EXPECT_EQ(ids(index_search(*db, "bài 13 mới", 50)), Strings{"les_13"});

    once = snapshot(*db);
  }
  // A second open changes nothing.
  auto again = index_open(path());
  ASSERT_TRUE(again);
  EXPECT_EQ(snapshot(*again), once);
}

TEST_P(OlderLibrary, AMoveThatCannotFinishLeavesTheFileAsItWas) {
  // A row the current table refuses (written by a program that did not
  // check): the copy fails, and no row may be lost for it.
  build(
      "PRAGMA ignore_check_constraints = ON;"
      "INSERT INTO lessons_index (id, title, board_mode, checksum_sha256, created_at_ms, updated_at_ms) "
      "VALUES ('les_blank', '  ', 'paged', 'abc', 1, 1);"
      "PRAGMA ignore_check_constraints = OFF;");
  auto db = index_open(path());
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(version(*db), 1);
  EXPECT_FALSE(keyed_by_fts_rowid(*db));
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'lessons_index_rehomed'"), 0);
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
  expect_as_before(*db);

  // The library keeps working the slower way.
  ASSERT_TRUE(index_upsert_lesson(*db, make_lesson("les_new", "Hàm số mới"), "tam giác vuông"));
  ASSERT_TRUE(index_trash_lesson(*db, "les_1", 77));
  for (const char* q : kQueries) {
    for (std::int64_t limit : {1, 5, 50}) EXPECT_EQ(ids(index_search(*db, q, limit)), plain_search(*db, q, limit)) << q;
  }
  EXPECT_EQ(ids(index_search(*db, "mới", 50)), Strings{"les_new"});
}

// Such a file's rows sit at rowids SQLite chose, 1 up: in a large library
// they cover whole buckets. "les_c368a9" hashes into the first bucket
// (rowids 1 to 64), which the rows of the lessons before it fill: lesson rows
// and, before rows had buckets, full-text rows too (some lessons have
// several). It is moved in with the rest all the same.
TEST_P(OlderLibrary, ALessonWhoseBucketOtherRowsFillIsMovedWithTheRest) {
  std::string rows;
  for (int i = 60; i < 64; ++i) {
    std::string id = "les_more" + std::to_string(i);
    rows +=
        "INSERT INTO lessons_index (id, title, board_mode, checksum_sha256, created_at_ms, updated_at_ms) VALUES "
        "('" +
        id + "', 'Thêm', 'paged', 'abc', 1, 1);";
    for (int copy = 0; copy < 16 && GetParam() == 0; ++copy) {
      rows += "INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES (" +
              std::to_string((i - 60) * 16 + copy + 1) + ", '" + id + "', 'Them', 'ban " + std::to_string(copy) + "');";
    }
  }
  // A full-text row outside its bucket only before the rows had buckets.
  std::string fts_rowid = GetParam() == 0 ? "9100" : "1";
  build(rows +
            "INSERT INTO lessons_index (id, title, board_mode, checksum_sha256, created_at_ms, updated_at_ms) VALUES "
            "('les_c368a9', 'Nhị thức', 'paged', 'abc', 1, 1);"
            "INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES (" +
            fts_rowid + ", 'les_c368a9', 'Nhi thuc', 'newton');",
        5);
  {
    auto raw = Database::open(path().string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    ASSERT_EQ(scalar(*raw, "SELECT MAX(rowid) FROM lessons_index WHERE rowid <= 64"), 64);
  }
  auto db = index_open(path());
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(version(*db), kFtsTextComposedVersion);
  EXPECT_TRUE(keyed_by_fts_rowid(*db));
  EXPECT_EQ(rows_out_of_step(*db), 0);
  expect_as_before(*db);
  EXPECT_EQ(ids(index_search(*db, "newton", 50)), Strings{"les_c368a9"});
  if (GetParam() == 0) {
    // Of a lesson's several rows, the newest is the one kept.
    EXPECT_EQ(ids(index_search(*db, "ban 3", 50)), Strings{});
    Strings newest = ids(index_search(*db, "ban 15", 50));
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(newest, (Strings{"les_more60", "les_more61", "les_more62", "les_more63"}));
  }
}

INSTANTIATE_TEST_SUITE_P(UserVersion, OlderLibrary, ::testing::Values(0, 1));
