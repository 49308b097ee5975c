#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "services/index_db/index_db.h"
#include "services/index_db/records.h"
#include "services/index_db/search.h"
#include "support/temp_dir.h"

namespace vellora::test {

// A fresh index file "index.sqlite" in a temporary folder, opened the way
// the application opens it.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = index_open(dir_ / "index.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
  }

  IndexDb& db() { return *db_; }

  // The integer in the first column of the first row of `sql`.
  std::int64_t scalar(const std::string& sql) {
    auto st = db().prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return -1;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    if (!row || !*row) return -1;
    return st->integer(0).value_or(-1);
  }

  std::optional<std::string> text(const std::string& sql) {
    auto st = db().prepare(sql);
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    auto value = st->opt_text(0);
    return value ? *value : std::nullopt;
  }

  // Counts the statements the connection starts from now on.
  void count_statements() {
    statements_ = 0;
    sqlite3_trace_v2(
        db().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void*) {
          ++*static_cast<int*>(counter);
          return 0;
        },
        &statements_);
  }
  int statements() {
    sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
    return statements_;
  }

  TempDir dir_;
  std::optional<IndexDb> db_;
  int statements_ = 0;
};

inline LessonMeta make_lesson(std::string id, std::string title, std::int64_t updated_at_ms = 1000) {
  LessonMeta m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.board_mode = "paged";
  m.paper_preset = "white";
  m.page_count = 2;
  m.stroke_count = 7;
  m.asset_bytes = 100;
  m.checksum_sha256 = std::string(64, 'a');
  m.created_at_ms = 500;
  m.updated_at_ms = updated_at_ms;
  return m;
}

// The search as one join of full-text and lesson rows by id, sorted on all
// matches: what any faster form must agree with, ties included.
inline std::vector<std::string> plain_search(IndexDb& db, std::string_view text, std::int64_t limit) {
  auto st = db.prepare(
      "SELECT l.id FROM lessons_fts f JOIN lessons_index l ON l.id = f.lesson_id WHERE lessons_fts MATCH ?1 "
      "AND l.is_trashed = 0 ORDER BY bm25(lessons_fts) LIMIT ?2");
  EXPECT_TRUE(st);
  std::vector<std::string> out;
  if (!st) return out;
  st->bind(1, std::string_view(*build_fts_query(text))).bind(2, limit);
  while (*st->step()) out.push_back(*st->text(0));
  return out;
}

}  // namespace vellora::test
