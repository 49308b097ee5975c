#include "services/index_db/search.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "services/index_db/folders.h"
#include "services/index_db/index_db.h"
#include "services/index_db/lessons.h"
#include "support/index_fixture.h"

using namespace vellora;
using vellora::test::make_lesson;

namespace {

using Strings = std::vector<std::string>;

class SearchTest : public vellora::test::IndexTest {
 protected:
  void upsert(std::string id, std::string title, std::string_view text = "") {
    auto done = index_upsert_lesson(db(), make_lesson(std::move(id), std::move(title)), text);
    ASSERT_TRUE(done) << done.error().message;
  }
  Strings search(std::string_view text, std::int64_t limit = 50) {
    auto found = index_search(db(), text, limit);
    EXPECT_TRUE(found) << (found ? "" : found.error().message);
    Strings out;
    if (found) {
      for (const auto& m : *found) out.push_back(m.id);
    }
    return out;
  }
  Strings plain_search(std::string_view text, std::int64_t limit) {
    return vellora::test::plain_search(db(), text, limit);
  }
};

// The text with every letter that has marks written as the base letter and
// separate combining marks, as many PDFs and web pages hand it over.
std::string decomposed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  nfd->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
  EXPECT_TRUE(U_SUCCESS(status));
  EXPECT_NE(out, text) << "has nothing to decompose";
  return out;
}

// Words whose letters carry marks: Vietnamese, which the tokenizer folds
// alike whether composed or not, and scripts it folds apart (Greek and
// Cyrillic letters with marks, Hangul syllables, kana with voicing marks).
const char* const kMarkedWords[] = {"Hóa học",  "Tiếng Việt", "Ước lượng", "Đường tròn",
                                    "Ελληνικά", "Йод",        "한국어",    "がっこう"};

}  // namespace

TEST(FoldDStroke, ReplacesOnlyTheTwoLetters) {
  EXPECT_EQ(fold_d_stroke("Đại đội đã đến"), "Dại dội dã dến");
  EXPECT_EQ(fold_d_stroke("Ðức"), "Ðức");  // U+00D0 Eth is another letter
  EXPECT_EQ(fold_d_stroke("ĐĐđđ"), "DDdd");
  EXPECT_EQ(fold_d_stroke("Ēđ\xC4"), "Ēd\xC4");  // a cut-off sequence stays as it is
  EXPECT_EQ(fold_d_stroke(""), "");
}

TEST(BuildFtsQuery, SplitsAtEverythingButLettersAndDigits) {
  EXPECT_EQ(build_fts_query("Phân số, lớp 4"), R"("Phân"* AND "số"* AND "lớp"* AND "4"*)");
  EXPECT_EQ(build_fts_query("Đại"), R"("Dại"*)");
  EXPECT_EQ(build_fts_query("x+y=5"), R"("x"* AND "y"* AND "5"*)");
  EXPECT_EQ(build_fts_query("3.14"), R"("3"* AND "14"*)");
  EXPECT_EQ(build_fts_query(R"(say "hi")"), R"("say"* AND "hi"*)");
  EXPECT_EQ(build_fts_query("a\"b"), R"("a"* AND "b"*)");
  EXPECT_EQ(build_fts_query("  tam\tgiác\n"), R"("tam"* AND "giác"*)");
}

TEST(BuildFtsQuery, UsesUnicodePropertiesForNonAsciiCharacters) {
  // Letters of other scripts, numerals of the other numeric categories.
  EXPECT_EQ(build_fts_query("Ωμέγα"), R"("Ωμέγα"*)");
  EXPECT_EQ(build_fts_query("½·Ⅻ"), R"("½"* AND "Ⅻ"*)");  // No, then Nl; the middle dot separates
  EXPECT_EQ(build_fts_query("٣٤"), R"("٣٤"*)");           // Arabic-Indic digits (Nd)
  EXPECT_EQ(build_fts_query("a→b😀c"), R"("a"* AND "b"* AND "c"*)");
  EXPECT_EQ(build_fts_query("a\xFF"
                            "b"),
            R"("a"* AND "b"*)");  // an invalid byte separates
}

TEST(BuildFtsQuery, ComposesLettersAndTheirSeparateMarks) {
  EXPECT_EQ(build_fts_query(decomposed("Hóa học")), R"("Hóa"* AND "học"*)");
  EXPECT_EQ(build_fts_query(decomposed("Đường")), R"("Dường"*)");
}

TEST(BuildFtsQuery, WithoutAnyWordIsNone) {
  EXPECT_EQ(build_fts_query(""), std::nullopt);
  EXPECT_EQ(build_fts_query("   \t "), std::nullopt);
  EXPECT_EQ(build_fts_query("?!,."), std::nullopt);
  EXPECT_EQ(build_fts_query("\"\"*"), std::nullopt);
}

TEST(BuildFtsQuery, KeepsTheFirstEightWords) {
  EXPECT_EQ(build_fts_query("a b c d e f g h i j"),
            R"("a"* AND "b"* AND "c"* AND "d"* AND "e"* AND "f"* AND "g"* AND "h"*)");
}

TEST_F(SearchTest, DStrokeAndDiacriticsAreFoldedOnBothSides) {
  upsert("les_1", "Đại số");
  upsert("les_2", "Hình học");
  for (const char* query : {"dai", "đại", "Đại", "ĐẠI", "dại số", "DAI SO"}) {
    EXPECT_EQ(search(query), Strings{"les_1"}) << query;
  }
  upsert("les_3", "Ôn tập", "đường tròn nội tiếp");
  EXPECT_EQ(search("duong tron"), Strings{"les_3"});
  EXPECT_EQ(search("Đường"), Strings{"les_3"});
}

TEST_F(SearchTest, ComposedAndSeparateMarksFindEachOther) {
  // Each word as a title and as text, composed and not; each is found by
  // the word typed either way, and the title stays as it was written.
  for (std::size_t w = 0; w < std::size(kMarkedWords); ++w) {
    std::string word = kMarkedWords[w];
    std::string n = std::to_string(w);
    upsert("les_" + n + "_title_nfc", word);
    upsert("les_" + n + "_title_nfd", decomposed(word));
    upsert("les_" + n + "_text_nfc", "Bài " + n, "đọc " + word + " nhé");
    upsert("les_" + n + "_text_nfd", "Bài " + n, decomposed("đọc " + word + " nhé"));
  }
  for (std::size_t w = 0; w < std::size(kMarkedWords); ++w) {
    std::string word = kMarkedWords[w];
    std::string n = std::to_string(w);
    Strings all = {"les_" + n + "_text_nfc", "les_" + n + "_text_nfd", "les_" + n + "_title_nfc",
                   "les_" + n + "_title_nfd"};
    for (const std::string& query : {word, decomposed(word)}) {
      Strings found = search(query);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, all) << word << (query == word ? " composed" : " decomposed");
    }
    auto kept = index_get_lesson(db(), "les_" + n + "_title_nfd");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->title, decomposed(word));
  }
}

TEST_F(SearchTest, EveryWordMustOccurAsAPrefix) {
  upsert("les_1", "Phân số lớp 4", "rút gọn phân số");
  upsert("les_2", "Phân tích đa thức", "");
  EXPECT_EQ(search("phan so"), Strings{"les_1"});
  auto both = search("pha");
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (Strings{"les_1", "les_2"}));
  EXPECT_EQ(search("rút"), Strings{"les_1"});
  EXPECT_EQ(search("lớp 4"), Strings{"les_1"});
  EXPECT_EQ(search("thuc phan"), Strings{"les_2"});
  EXPECT_EQ(search("thuc lop"), Strings{});
  EXPECT_EQ(search("tich so hoc"), Strings{});
}

TEST_F(SearchTest, BestMatchComesFirst) {
  upsert("les_weak", "Bài tập", "một câu về hàm số ở cuối bài cùng nhiều chữ khác nữa cho dài thêm");
  upsert("les_strong", "Hàm số bậc hai", "hàm số y = ax² + bx + c, đồ thị hàm số");
  EXPECT_EQ(search("hàm số"), (Strings{"les_strong", "les_weak"}));
}

TEST_F(SearchTest, TextWithoutWordsGivesEmptyListWithoutSql) {
  upsert("les_1", "Bài 1");
  count_statements();
  EXPECT_EQ(search("   "), Strings{});
  EXPECT_EQ(search("?!,."), Strings{});
  EXPECT_EQ(statements(), 0);
}

TEST_F(SearchTest, OnlyTheFirstEightWordsAreUsed) {
  upsert("les_1", "Bài", "chín");
  upsert("les_2", "Bài", "một hai ba bốn năm sáu bảy tám chín");
  EXPECT_EQ(search("một hai ba bốn năm sáu bảy tám chín"), Strings{"les_2"});
  // The ninth word alone would find les_1 too; here it is ignored.
  EXPECT_EQ(search("một hai ba bốn năm sáu bảy tám mười"), Strings{"les_2"});
}

TEST_F(SearchTest, LimitIsClampedToOneAndTwoHundred) {
  ASSERT_TRUE(db().exec("BEGIN"));
  for (int i = 0; i < 250; ++i) upsert("les_" + std::to_string(i), "Toán " + std::to_string(i));
  ASSERT_TRUE(db().exec("COMMIT"));
  EXPECT_EQ(search("toan", 0).size(), 1u);
  EXPECT_EQ(search("toan", -7).size(), 1u);
  EXPECT_EQ(search("toan", 3).size(), 3u);
  EXPECT_EQ(search("toan", 500).size(), 200u);
  EXPECT_EQ(search("toan", 200).size(), 200u);
}

TEST_F(SearchTest, TrashedLessonsAreLeftOutUntilRestored) {
  upsert("les_1", "Đại số");
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 1000));
  EXPECT_EQ(search("dai"), Strings{});
  ASSERT_TRUE(index_untrash_lesson(db(), "les_1"));
  EXPECT_EQ(search("dai"), Strings{"les_1"});
}

TEST_F(SearchTest, AFullTextRowWithoutItsLessonRowIsLeftOut) {
  upsert("les_1", "Đại số");
  ASSERT_TRUE(db().exec("DELETE FROM lessons_index WHERE id = 'les_1'"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_fts"), 1);
  EXPECT_EQ(search("dai"), Strings{});
}

TEST_F(SearchTest, SeesWhatTheCallersOpenTransactionWrote) {
  upsert("les_1", "Đại số");
  ASSERT_TRUE(db().exec("BEGIN"));
  upsert("les_2", "Đại số 8");
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 1000));
  EXPECT_EQ(search("dai"), Strings{"les_2"});
  ASSERT_TRUE(db().exec("ROLLBACK"));
  EXPECT_EQ(search("dai"), Strings{"les_1"});
}

TEST_F(SearchTest, ReturnsWholeRecords) {
  auto m = make_lesson("les_1", "Đại số");
  m.is_pinned = true;
  ASSERT_TRUE(index_upsert_lesson(db(), m, ""));
  auto found = index_search(db(), "so", 50);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front(), m);
}

TEST_F(SearchTest, WholeRecordsStayRightFromOneSearchToTheNext) {
  // Records that differ in every column, searched one after another with
  // different words and limits (a search cut short by its limit among them),
  // so each search reuses the statements of the one before: every record
  // must come back exactly as stored, with no field left from another row.
  ASSERT_TRUE(index_create_folder(db(), "fld_1", std::nullopt, "Thư mục", 1));
  struct Row {
    const char* id;
    const char* title;
    const char* text;
  };
  const Row rows[] = {
      {"les_a", "Hàm số bậc nhất", "đồ thị hàm số"},
      {"les_bb", "Hàm số bậc hai và đồ thị parabol của hàm", "hàm số hàm số"},
      {"les_ccc_with_a_longer_id_than_the_others", "Đồ thị", "hàm"},
      {"les_d", "Tam giác", "tam giác vuông cân"},
  };
  std::int64_t n = 0;
  for (const auto& r : rows) {
    auto m = make_lesson(r.id, r.title, 2000 + n);
    m.folder_id = n % 2 == 0 ? std::optional<std::string>("fld_1") : std::nullopt;
    m.board_mode = n % 2 == 0 ? "infinite" : "paged";
    m.paper_preset = n == 1 ? "grid" : "white";
    m.page_count = 1 + n * 3;
    m.stroke_count = n * 1000;
    m.asset_bytes = n * 12345;
    m.checksum_sha256 = std::string(64, static_cast<char>('a' + n));
    m.created_at_ms = 100 + n;
    ASSERT_TRUE(index_upsert_lesson(db(), m, r.text));
    if (n == 1) {
      ASSERT_TRUE(index_pin_lesson(db(), r.id, true));
    }
    ++n;
  }
  ASSERT_TRUE(index_trash_lesson(db(), "les_ccc_with_a_longer_id_than_the_others", 7000));

  auto stored = [&](const std::string& id) {
    auto m = index_get_lesson(db(), id);
    EXPECT_TRUE(m && *m) << id;
    return m && *m ? **m : LessonMeta{};
  };
  struct Case {
    const char* text;
    std::int64_t limit;
    std::size_t count;
  };
  const Case cases[] = {
      {"hàm", 1, 1}, {"hàm", 50, 2}, {"tam giác", 50, 1}, {"đồ thị", 1, 1},
      {"đồ", 50, 2}, {"xyz", 50, 0}, {"hàm", 2, 2},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto found = index_search(db(), c.text, c.limit);
      ASSERT_TRUE(found) << c.text << ": " << found.error().message;
      EXPECT_EQ(found->size(), c.count) << c.text << " / " << c.limit;
      std::vector<std::string> ids;
      for (const auto& m : *found) {
        EXPECT_EQ(m, stored(m.id)) << c.text << " / " << c.limit;
        ids.push_back(m.id);
      }
      EXPECT_EQ(ids, plain_search(c.text, c.limit)) << c.text << " / " << c.limit;
    }
  }
}

TEST_F(SearchTest, AgreesWithThePlainJoinOfFullTextAndLessonRows) {
  // A small vocabulary, so that words are shared; some lessons trashed, some
  // full-text rows left without their lesson row.
  const char* words[] = {"hàm", "số", "đồ", "thị", "phương", "trình", "tam", "giác", "vuông", "góc", "đường", "tròn"};
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(seed >> 33);
  };
  ASSERT_TRUE(db().exec("BEGIN"));
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (std::size_t w = 0, n = 3 + next() % 40; w < n; ++w) text += std::string(words[next() % 12]) + " ";
    upsert("les_" + std::to_string(i), "Bài " + std::to_string(i), text);
  }
  ASSERT_TRUE(db().exec("COMMIT"));
  for (int i = 0; i < 300; i += 7) ASSERT_TRUE(index_trash_lesson(db(), "les_" + std::to_string(i), i));
  ASSERT_TRUE(db().exec("DELETE FROM lessons_index WHERE id IN ('les_1', 'les_2', 'les_3', 'les_4', 'les_5')"));

  for (const char* text :
       {"hàm", "hàm số", "đồ thị", "tam giác vuông", "đường tròn góc", "tr", "phương trình hàm", "bài 1", "bài"}) {
    for (std::int64_t limit : {1, 5, 50, 200}) {
      EXPECT_EQ(search(text, limit), plain_search(text, limit)) << text << " / " << limit;
    }
  }
}

TEST_F(SearchTest, AgreesWithThePlainJoinForEveryKindOfQuery) {
  // Common words in every lesson, a rare word in one lesson of 20 and a very
  // rare one in a handful; whole groups of lessons share one text, so their
  // scores tie and the limit cuts through ties. Some lessons are trashed, one
  // full-text row has lost its lesson row.
  const char* common[] = {"và", "của", "phương", "trình", "tam", "giác", "vuông", "đại", "số", "tính"};
  std::uint64_t seed = 777;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(seed >> 33);
  };
  ASSERT_TRUE(db().exec("BEGIN"));
  std::string shared;
  for (int i = 0; i < 600; ++i) {
    if (i % 40 == 0) {
      shared.clear();
      for (std::size_t w = 0, n = 5 + next() % 30; w < n; ++w) shared += std::string(common[next() % 10]) + " ";
    }
    std::string text = i % 3 == 0 ? shared : "";
    if (i % 3 != 0) {
      for (std::size_t w = 0, n = 5 + next() % 30; w < n; ++w) text += std::string(common[next() % 10]) + " ";
    }
    if (i % 20 == 0) text += "Định lý Pytago. ";
    if (i % 150 == 7) text += "Định lý Thales. ";
    upsert("les_" + std::to_string(i), "Bài " + std::to_string(i % 50) + ": Đại số", text);
  }
  ASSERT_TRUE(db().exec("COMMIT"));
  for (int i = 0; i < 600; i += 9) ASSERT_TRUE(index_trash_lesson(db(), "les_" + std::to_string(i), i));
  ASSERT_TRUE(db().exec("DELETE FROM lessons_index WHERE id = 'les_20'"));

  const char* queries[] = {"và", "phương trình", "tam giác vuông", "dai so", "pytago", "Thales", "pytago và",
                           "t",  "ph",           "bài 7"};
  for (const char* text : queries) {
    for (std::int64_t limit : {1, 3, 50, 200}) {
      EXPECT_EQ(search(text, limit), plain_search(text, limit)) << text << " / " << limit;
    }
  }
}

TEST_F(SearchTest, RepeatedSearchesSeeEveryCommitInBetween) {
  // Records come back as stored at the moment of each search, whoever
  // committed the change since the last one: this connection, or another
  // connection to the same file (another program, say). Both connections
  // share the file the ordinary way, so either may write between searches.
  for (int i = 0; i < 4; ++i) {
    auto m = make_lesson("les_" + std::to_string(i), "Định lý " + std::to_string(i));
    m.stroke_count = i;
    ASSERT_TRUE(index_upsert_lesson(db(), m, i == 3 ? "Thales và tam giác" : "Thales"));
  }
  db_.reset();
  auto open = [&] {
    auto opened = Database::open((dir_ / "index.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  };
  IndexDb reader = open();
  IndexDb other = open();

  auto check = [&](const std::string& step) {
    auto found = index_search(reader, "thales", 50);
    ASSERT_TRUE(found) << step << ": " << found.error().message;
    Strings ids;
    for (const auto& m : *found) {
      auto stored = index_get_lesson(reader, m.id);
      ASSERT_TRUE(stored && *stored) << step << ": " << m.id;
      EXPECT_EQ(m, **stored) << step << ": " << m.id;
      ids.push_back(m.id);
    }
    EXPECT_EQ(ids, vellora::test::plain_search(reader, "thales", 50)) << step;
  };
  struct Change {
    const char* step;
    IndexDb* writer;
    std::string sql;
  };
  const Change changes[] = {
      {"pinned here", &reader, "UPDATE lessons_index SET is_pinned = 1 WHERE id = 'les_1'"},
      {"renamed here", &reader,
       "UPDATE lessons_index SET title = 'Định lý Ta-lét', stroke_count = 70 WHERE id = 'les_2'"},
      {"pinned elsewhere", &other, "UPDATE lessons_index SET is_pinned = 1 WHERE id = 'les_0'"},
      {"counted elsewhere", &other, "UPDATE lessons_index SET stroke_count = 99, page_count = 9 WHERE id = 'les_1'"},
      {"trashed elsewhere", &other,
       "UPDATE lessons_index SET is_trashed = 1, trashed_at_ms = 5, purge_after_ms = 6 WHERE id = 'les_2'"},
      {"restored elsewhere", &other,
       "UPDATE lessons_index SET is_trashed = 0, trashed_at_ms = NULL, purge_after_ms = NULL WHERE id = 'les_2'"},
      {"filed elsewhere", &other,
       "INSERT INTO folders (id, name, depth, sort_order, updated_at_ms, created_at_ms)"
       " VALUES ('fld_1', 'Hình', 1, 0, 1, 1);"
       "UPDATE lessons_index SET folder_id = 'fld_1' WHERE id = 'les_3'"},
      // A lesson row moved away from its full-text row leaves nothing under
      // the old rowid, and moved back it is read anew.
      {"moved off its full-text row here", &reader,
       "UPDATE lessons_index SET fts_rowid = fts_rowid + 1000000, stroke_count = 5 WHERE id = 'les_1'"},
      {"moved back here", &reader,
       "UPDATE lessons_index SET fts_rowid = fts_rowid - 1000000, page_count = 4 WHERE id = 'les_1'"},
      // The table built anew under its name, every row changed on the way
      // (this connection leaves foreign keys off, so dropping the old table
      // deletes no row by itself).
      {"rebuilt here", &reader,
       "BEGIN;" + lessons_index_sql("CREATE TABLE lessons_index_new") +
           "INSERT INTO lessons_index_new SELECT * FROM lessons_index;"
           "UPDATE lessons_index_new SET stroke_count = stroke_count + 1;"
           "DROP TABLE lessons_index;"
           "ALTER TABLE lessons_index_new RENAME TO lessons_index;" +
           std::string(kLessonsIndexIndexesSql) + "COMMIT;"},
      {"counted elsewhere after the rebuild", &other, "UPDATE lessons_index SET stroke_count = 42 WHERE id = 'les_3'"},
      // Last: from here on every search meets a full-text row without its
      // lesson row.
      {"removed here", &reader, "DELETE FROM lessons_index WHERE id = 'les_0'"},
  };
  check("first");
  for (const auto& c : changes) {
    check(std::string("before ") + c.step);
    ASSERT_TRUE(c.writer->exec(c.sql)) << c.step;
    check(c.step);
  }

  // Inside a transaction of the caller, the search sees its uncommitted
  // writes, and after a rollback the records as they were.
  check("before the transaction");
  ASSERT_TRUE(reader.exec("BEGIN"));
  ASSERT_TRUE(reader.exec("UPDATE lessons_index SET stroke_count = 1234 WHERE id = 'les_0'"));
  check("inside the transaction");
  ASSERT_TRUE(reader.exec("ROLLBACK"));
  check("after the rollback");
}

// A file whose full-text rows an older build wrote from text with separate
// marks as it came: the first open composes them, once, and such lessons are
// found again by the word typed either way; nothing else changes.
TEST(SearchOlderIndex, OpeningComposesFullTextRowsWrittenWithSeparateMarks) {
  vellora::test::TempDir dir;
  auto path = dir / "index.sqlite";
  auto column = [](IndexDb& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << sql;
    Strings out;
    while (st && st->step().value_or(false)) out.push_back(st->text(0).value_or("?"));
    return out;
  };
  const std::string kRows =
      "SELECT quote(rowid) || '|' || lesson_id || '|' || title || '|' || text_preview FROM lessons_fts ORDER BY rowid";
  Strings lessons_before;
  {
    auto db = index_open(path);
    ASSERT_TRUE(db) << db.error().message;
    for (std::size_t w = 0; w < std::size(kMarkedWords); ++w) {
      std::string id = "les_" + std::to_string(w);
      std::string word = kMarkedWords[w];
      ASSERT_TRUE(index_upsert_lesson(*db, make_lesson(id, decomposed(word)), decomposed("đọc " + word)));
      // What the older build wrote: the text folded but not composed.
      auto st = db->prepare("UPDATE lessons_fts SET title = ?2, text_preview = ?3 WHERE lesson_id = ?1");
      ASSERT_TRUE(st);
      st->bind(1, std::string_view(id))
          .bind(2, std::string_view(fold_d_stroke(decomposed(word))))
          .bind(3, std::string_view(fold_d_stroke(decomposed("đọc " + word))));
      ASSERT_TRUE(st->run());
    }
    ASSERT_TRUE(index_upsert_lesson(*db, make_lesson("les_plain", "Toán"), "phép cộng"));
    ASSERT_TRUE(db->exec("PRAGMA user_version = " + std::to_string(kLessonsUnderFtsRowidsVersion)));
    lessons_before = column(*db, "SELECT id || '|' || title || '|' || fts_rowid FROM lessons_index ORDER BY id");
  }
  Strings rows_after;
  {
    auto db = index_open(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(column(*db, "SELECT CAST(user_version AS TEXT) FROM pragma_user_version"),
              Strings{std::to_string(kFtsTextComposedVersion)});
    for (std::size_t w = 0; w < std::size(kMarkedWords); ++w) {
      std::string word = kMarkedWords[w];
      for (const std::string& query : {word, decomposed(word), "đọc " + word}) {
        auto found = index_search(*db, query, 50);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u) << query;
        EXPECT_EQ(found->front().id, "les_" + std::to_string(w)) << query;
      }
    }
    // Every full-text row as the upsert writes it now; the lessons' own
    // rows, titles included, as they were.
    rows_after = column(*db, kRows);
    auto fresh = index_open_in_memory();
    ASSERT_TRUE(fresh);
    for (std::size_t w = 0; w < std::size(kMarkedWords); ++w) {
      std::string word = kMarkedWords[w];
      ASSERT_TRUE(index_upsert_lesson(*fresh, make_lesson("les_" + std::to_string(w), decomposed(word)),
                                      decomposed("đọc " + word)));
    }
    ASSERT_TRUE(index_upsert_lesson(*fresh, make_lesson("les_plain", "Toán"), "phép cộng"));
    EXPECT_EQ(rows_after, column(*fresh, kRows));
    EXPECT_EQ(column(*db, "SELECT id || '|' || title || '|' || fts_rowid FROM lessons_index ORDER BY id"),
              lessons_before);
  }
  // Done once: a second open finds nothing to do.
  auto again = index_open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(column(*again, kRows), rows_after);
}
