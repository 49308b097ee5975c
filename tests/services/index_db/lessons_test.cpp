/*
 * Runs the lesson functions of the index against a SQLite database and checks what they leave in
 * it. A lesson lives in two tables, its record in lessons_index and its searchable words in
 * lessons_fts, so tests that write through upsert often read both tables back. Full-text rows sit
 * in buckets of 64 rowids derived from the lesson id, and several tests place rows by raw SQL to
 * reach the edges of that scheme. The rest cover the trash, pins, moves, listings and deletion,
 * with errors told apart by code: Id for a malformed id, Input for a broken constraint, NotFound
 * for a lesson in the wrong state.
 */
#include "services/index_db/lessons.h"

#include <gtest/gtest.h>

#include "services/index_db/folders.h"
#include "services/index_db/search.h"
#include "support/index_fixture.h"

using namespace vellora;
using vellora::test::make_lesson;

namespace {

// Short forms of the index calls, all on the fixture's one connection. They record test failures
// themselves, so a test can call them without checking a result.
class LessonsTest : public vellora::test::IndexTest {
 protected:
  void upsert(const LessonMeta& m, std::string_view text = "") {
    auto done = index_upsert_lesson(db(), m, text);
    // A fatal assertion returns from this helper only, so the calling test goes on after a failed
    // upsert and its later checks fail too.
    ASSERT_TRUE(done) << done.error().message;
  }
  // Fails the test both when the query fails and when the lesson is absent. It then returns a
  // blank record, so the caller's comparisons fail normally instead of reading through an empty
  // result.
  LessonMeta get(std::string_view id) {
    auto got = index_get_lesson(db(), id);
    EXPECT_TRUE(got && *got) << id;
    return got && *got ? **got : LessonMeta{};
  }
  // Keeps the order of the list, so comparing the ids also checks how the query sorts.
  std::vector<std::string> ids(const Result<std::vector<LessonMeta>>& list) {
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    if (list) {
      for (const auto& m : *list) out.push_back(m.id);
    }
    return out;
  }
  // Counts by lesson id and not by rowid, so a stray row outside the lesson's bucket is counted as
  // well.
  std::int64_t fts_rows(const std::string& id) {
    return scalar("SELECT COUNT(*) FROM lessons_fts WHERE lesson_id = '" + id + "'");
  }
  void folder(std::string_view id, std::optional<std::string_view> parent = std::nullopt) {
    ASSERT_TRUE(index_create_folder(db(), id, parent, "Thư mục", 1));
  }
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(LessonsTest, UpsertInsertsRowAndOneFullTextRow) {
  auto m = make_lesson("les_1", "  Phân số  ");
  m.is_pinned = true;
  upsert(m, "Bài tập về nhà");
  auto got = get("les_1");
  // The expected record is the input with only its title trimmed, so the one comparison covers the
  // other fields too.
  auto expected = m;
  expected.title = "Phân số";
  EXPECT_EQ(got, expected);
  EXPECT_EQ(scalar("SELECT schema_version FROM lessons_index"), 2);
  EXPECT_EQ(scalar("SELECT sync_version FROM lessons_index"), 0);
  EXPECT_EQ(scalar("SELECT is_pinned FROM lessons_index"), 1);
  EXPECT_EQ(fts_rows("les_1"), 1);
  EXPECT_EQ(text("SELECT text_preview FROM lessons_fts"), "Bài tập về nhà");
}

// Counts below their minimum are raised to it and the upsert still succeeds: 0 pages become 1, and
// -5 strokes and -1 bytes become 0.
TEST_F(LessonsTest, UpsertClampsCounts) {
  auto m = make_lesson("les_1", "Bài 1");
  m.page_count = 0;
  m.stroke_count = -5;
  m.asset_bytes = -1;
  upsert(m);
  auto got = get("les_1");
  EXPECT_EQ(got.page_count, 1);
  EXPECT_EQ(got.stroke_count, 0);
  EXPECT_EQ(got.asset_bytes, 0);
}

// A well-formed id of a folder that does not exist is no error here: the lesson is kept, without a
// folder. index_move_lesson refuses the same id.
TEST_F(LessonsTest, UpsertWithUnknownFolderFilesTheLessonAtTheRoot) {
  auto m = make_lesson("les_1", "Bài 1");
  m.folder_id = "fld_missing";
  upsert(m);
  EXPECT_EQ(get("les_1").folder_id, std::nullopt);

  // Once the folder exists, a second upsert of the same lesson files it there.
  folder("fld_a");
  m.folder_id = "fld_a";
  upsert(m);
  EXPECT_EQ(get("les_1").folder_id, "fld_a");
}

TEST_F(LessonsTest, SecondUpsertKeepsCreationTimeCountsSyncVersionAndReplacesTheFullTextRow) {
  auto m = make_lesson("les_1", "Hình học");
  upsert(m, "tam giác");
  // 9999 must be ignored: the creation time stays at the 500 of the first upsert, while the update
  // time, title and page count follow the new record.
  m.created_at_ms = 9999;
  m.updated_at_ms = 2000;
  m.title = "Đại số";
  m.page_count = 5;
  upsert(m, "phương trình");
  auto got = get("les_1");
  EXPECT_EQ(got.created_at_ms, 500);
  EXPECT_EQ(got.updated_at_ms, 2000);
  EXPECT_EQ(got.title, "Đại số");
  EXPECT_EQ(got.page_count, 5);
  // The first write stores sync version 0 and each later upsert adds one, so two upserts give 1.
  EXPECT_EQ(scalar("SELECT sync_version FROM lessons_index"), 1);
  EXPECT_EQ(fts_rows("les_1"), 1);
  // The old words must stop matching as well: a row left behind from the first upsert would still
  // find the lesson under its former text.
  EXPECT_EQ(ids(index_search(db(), "giác", 50)), Strings{});
  EXPECT_EQ(ids(index_search(db(), "trình", 50)), Strings{"les_1"});
}

// Saving a lesson that is in the trash changes its content only. The trash flag and both trash
// times stay as index_trash_lesson set them, so a late save neither restores the lesson nor puts
// off its purge.
TEST_F(LessonsTest, UpsertOfATrashedLessonKeepsItInTheTrash) {
  upsert(make_lesson("les_1", "Bài 1"));
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 10'000));
  upsert(make_lesson("les_1", "Bài 1 mới", 20'000));
  auto got = get("les_1");
  EXPECT_TRUE(got.is_trashed);
  EXPECT_EQ(got.trashed_at_ms, 10'000);
  EXPECT_EQ(got.purge_after_ms, 10'000 + kTrashRetentionMs);
  EXPECT_EQ(got.title, "Bài 1 mới");
}

TEST_F(LessonsTest, PreviewIsCappedAtFourThousandCharactersAndDStrokeIsFolded) {
  // 5000 code points, most of them two or three bytes long.
  std::string search;
  // Each round adds five code points (đ, Đ, ệ, a space, ạ), so 1000 rounds give 5000.
  for (int i = 0; i < 1000; ++i) search += "đĐệ ạ";
  upsert(make_lesson("les_1", "Đường đi ≠ ưu"), search);
  auto preview = text("SELECT text_preview FROM lessons_fts");
  ASSERT_TRUE(preview);
  std::string expected;
  // 4000 code points are 800 rounds of five. A cap counted in bytes would end sooner and could cut
  // a letter in half.
  for (int i = 0; i < 800; ++i) expected += "dDệ ạ";
  EXPECT_EQ(*preview, expected);
  // Only đ and Đ are replaced before storing, because Unicode gives them no decomposition into d
  // plus a mark, so stripping diacritics would miss them. Letters such as ờ and ư are stored as
  // they are and folded by the full-text table when it matches.
  EXPECT_EQ(text("SELECT title FROM lessons_fts"), "Dường di ≠ ưu");
  // The library row keeps the title as given.
  EXPECT_EQ(get("les_1").title, "Đường đi ≠ ưu");
}

TEST_F(LessonsTest, UpsertRefusesBadIdsBeforeWritingAnything) {
  count_statements();
  auto bad = index_upsert_lesson(db(), make_lesson("les/1", "Bài"), "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Id);
  EXPECT_EQ(bad.error().message, "Mã không hợp lệ");
  auto m = make_lesson("les_1", "Bài");
  // A space makes the folder id malformed, which is an error, unlike a well-formed id that names
  // no folder.
  m.folder_id = "fld 1";
  auto bad_folder = index_upsert_lesson(db(), m, "");
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().code, ErrorCode::Id);
  // Read before the next line, whose own query would be counted too.
  EXPECT_EQ(statements(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_index"), 0);
}

TEST_F(LessonsTest, FailedUpsertLeavesRowAndFullTextRowUnchanged) {
  upsert(make_lesson("les_1", "Hình học"), "tam giác");
  auto bad_mode = make_lesson("les_1", "Đại số");
  // This mode is not one the table accepts, so the write fails on a constraint and not on a check
  // of the id.
  bad_mode.board_mode = "scroll";
  auto failed = index_upsert_lesson(db(), bad_mode, "phương trình");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Input);
  auto blank_title = index_upsert_lesson(db(), make_lesson("les_2", "   "), "x");
  ASSERT_FALSE(blank_title);
  EXPECT_EQ(blank_title.error().code, ErrorCode::Input);

  EXPECT_EQ(get("les_1").title, "Hình học");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_index"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_fts"), 1);
  EXPECT_EQ(text("SELECT text_preview FROM lessons_fts"), "tam giác");
  // Still 0, so the failed upsert did not leave even its version step behind.
  EXPECT_EQ(scalar("SELECT sync_version FROM lessons_index"), 0);
  // The connection is usable again afterwards.
  upsert(make_lesson("les_2", "Bài 2"));
}

// SQLite refuses a BEGIN inside a transaction, so the upsert has to nest in the caller's. The
// failed third upsert must undo its own work only: the outer transaction stays open, its COMMIT
// succeeds and the first two lessons are kept.
TEST_F(LessonsTest, UpsertNestsInACallersTransaction) {
  ASSERT_TRUE(db().exec("BEGIN"));
  upsert(make_lesson("les_1", "Bài 1"));
  upsert(make_lesson("les_2", "Bài 2"));
  ASSERT_FALSE(index_upsert_lesson(db(), make_lesson("les_3", " "), ""));
  ASSERT_TRUE(db().exec("COMMIT"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_index"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_fts"), 2);
}

TEST_F(LessonsTest, LessonsSharingARowidBucketKeepTheirOwnFullTextRows) {
  // Two ids whose SHA-256 begins with the same three bytes (b1ac5a).
  const std::string a = "les_00000000000000000881";
  const std::string b = "les_00000000000000000a35";
  // A bucket starts at the first three bytes of the id's SHA-256 times 64, plus 1. Here 0xb1ac5a
  // is 11,643,994, so the bucket runs from 745,215,617 to 745,215,680.
  const std::int64_t first = 0xb1ac5a * 64 + 1;
  upsert(make_lesson(a, "Hình học"), "tam giác");
  upsert(make_lesson(b, "Đại số"), "phương trình");
  EXPECT_EQ(scalar("SELECT rowid FROM lessons_fts WHERE lesson_id = '" + a + "'"), first);
  // The first rowid is taken by the other lesson, so this one gets the next.
  EXPECT_EQ(scalar("SELECT rowid FROM lessons_fts WHERE lesson_id = '" + b + "'"), first + 1);

  // Each rewrite has to find its own row among those sharing the bucket. Replacing whatever sits
  // at the first rowid would destroy the other lesson's text.
  upsert(make_lesson(a, "Hình học"), "tứ giác");
  upsert(make_lesson(b, "Đại số"), "bất phương trình");
  EXPECT_EQ(fts_rows(a), 1);
  EXPECT_EQ(fts_rows(b), 1);
  EXPECT_EQ(ids(index_search(db(), "tu giac", 50)), Strings{a});
  EXPECT_EQ(ids(index_search(db(), "bat phuong", 50)), Strings{b});

  ASSERT_TRUE(index_delete_lesson(db(), a));
  EXPECT_EQ(fts_rows(a), 0);
  EXPECT_EQ(fts_rows(b), 1);
  // A new write takes the lowest free rowid of the bucket.
  upsert(make_lesson(b, "Đại số"), "hệ phương trình");
  EXPECT_EQ(fts_rows(b), 1);
  // The delete freed the first rowid, so this lesson's row moves down from the second. A lesson's
  // rowid can therefore change whenever it is saved.
  EXPECT_EQ(scalar("SELECT rowid FROM lessons_fts WHERE lesson_id = '" + b + "'"), first);
  EXPECT_EQ(ids(index_search(db(), "he phuong", 50)), Strings{b});
  upsert(make_lesson(a, "Hình học"), "");
  // The first rowid now belongs to the other lesson, so the two have swapped places.
  EXPECT_EQ(scalar("SELECT rowid FROM lessons_fts WHERE lesson_id = '" + a + "'"), first + 1);
}

TEST_F(LessonsTest, AFullRowidBucketRefusesTheLessonAndWritesNothing) {
  upsert(make_lesson("les_1", "Bài"), "");
  // In an empty bucket the row gets the lowest rowid, which tells the test where the bucket begins
  // without computing the hash. The delete that follows empties it again.
  auto first = scalar("SELECT rowid FROM lessons_fts");
  ASSERT_TRUE(index_delete_lesson(db(), "les_1"));
  // Rows of other lessons in every rowid of the bucket but one.
  for (std::int64_t i = 0; i < 64; ++i) {
    // Leaves one gap at offset 5, so the next upsert must search past five foreign rows to find
    // it.
    if (i == 5) continue;
    ASSERT_TRUE(db().exec("INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES (" +
                          std::to_string(first + i) + ", 'other_" + std::to_string(i) + "', 't', 'p')"));
  }
  upsert(make_lesson("les_1", "Bài"), "");
  EXPECT_EQ(scalar("SELECT rowid FROM lessons_fts WHERE lesson_id = 'les_1'"), first + 5);

  ASSERT_TRUE(index_delete_lesson(db(), "les_1"));
  ASSERT_TRUE(db().exec("INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES (" +
                        std::to_string(first + 5) + ", 'other_5', 't', 'p')"));
  // All 64 rowids now belong to other lessons. The upsert must fail rather than overwrite one of
  // them or place the row outside the bucket, where later writes would not look.
  auto full = index_upsert_lesson(db(), make_lesson("les_1", "Bài"), "");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ErrorCode::Io);
  // The lesson row is undone along with the full-text row, so no lesson is left that search cannot
  // find.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_index"), 0);
  EXPECT_EQ(fts_rows("les_1"), 0);
}

// A file written before full-text rows had buckets holds them at rowids of
// its own choosing, where the upsert and the delete never look. Opening the
// file puts each lesson's one row into its bucket and drops the rest, so old
// words stop finding a lesson once it is saved again.
TEST_F(LessonsTest, OpeningAnOlderFilePutsFullTextRowsWhereTheyAreFound) {
  // Creates the lesson rows; the full-text rows of les_a and les_b are replaced by hand below.
  for (const char* id : {"les_a", "les_b", "les_c"}) upsert(make_lesson(id, "Bài"), "");
  // Gives les_c a row with current words in its own bucket, which must win over the older stray
  // row added below.
  upsert(make_lesson("les_c", "Bài"), "phương trình mới");
  // Builds the older state: les_a has two stray rows, les_b one, les_c a stray beside its bucket
  // row, and two rows belong to no lesson. User version 0 makes the next open do the move.
  ASSERT_TRUE(db().exec(
      "DELETE FROM lessons_fts WHERE lesson_id <> 'les_c';"
      "INSERT INTO lessons_fts (rowid, lesson_id, title, text_preview) VALUES"
      " (1, 'les_a', 'Bai', 'dai so cu'), (2, 'les_b', 'Bai', 'hinh hoc'), (3, 'les_gone', 'Bai', 'mat tich'),"
      " (4, 'les_c', 'Bai', 'cu ky'), (5, 'les_a', 'Bai', 'ban nhap xua'), (6, NULL, 'Bai', 'khong chu');"
      "PRAGMA user_version = 0;"));
  auto found = [&](const char* words) { return ids(index_search(db(), words, 50)); };
  // Shows that the stray row is really searchable before the move, so its absence afterwards means
  // something.
  ASSERT_EQ(found("cu ky"), Strings{"les_c"});

  // The connection holds the file exclusively, so it has to be closed before the file can be
  // opened again.
  db_.reset();
  auto reopened = index_open(dir_ / "index.sqlite");
  ASSERT_TRUE(reopened) << reopened.error().message;
  // Puts the new connection in the fixture's place, so db() and the helpers work on the reopened
  // file.
  db_.emplace(std::move(*reopened));

  // Of seven rows, three stay: the bucket row of les_c, row 5 for les_a and row 2 for les_b. Rows
  // 1, 3, 4 and 6 are dropped.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_fts"), 3);
  // The newest row of a lesson that had no row in its bucket is kept there.
  EXPECT_EQ(found("ban nhap xua"), Strings{"les_a"});
  EXPECT_EQ(found("dai so cu"), Strings{});
  EXPECT_EQ(found("hinh hoc"), Strings{"les_b"});
  EXPECT_EQ(found("cu ky"), Strings{});
  EXPECT_EQ(found("phuong trinh moi"), Strings{"les_c"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lessons_fts WHERE lesson_id = 'les_gone' OR lesson_id IS NULL"), 0);

  // Saving again must replace the moved rows, which works only if the open put them where the
  // upsert looks.
  upsert(make_lesson("les_a", "Bài"), "Đại số mới");
  upsert(make_lesson("les_b", "Bài"), "");
  EXPECT_EQ(fts_rows("les_a"), 1);
  EXPECT_EQ(fts_rows("les_b"), 1);
  EXPECT_EQ(found("ban nhap xua"), Strings{});
  EXPECT_EQ(found("hinh hoc"), Strings{});
  EXPECT_EQ(found("dai so moi"), Strings{"les_a"});
  ASSERT_TRUE(index_delete_lesson(db(), "les_b"));
  EXPECT_EQ(fts_rows("les_b"), 0);
}

// An absent lesson is a successful query with an empty result, not a NotFound error.
TEST_F(LessonsTest, GetOfAnUnknownLessonIsNone) {
  auto got = index_get_lesson(db(), "les_missing");
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(LessonsTest, GetWithASlashFailsWithoutRunningSql) {
  count_statements();
  auto got = index_get_lesson(db(), "../les_1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::Id);
  EXPECT_FALSE(got.error().retryable);
  EXPECT_EQ(statements(), 0);
  // The counter does see a query that runs.
  count_statements();
  // The lesson does not exist, yet one statement runs, so the zero above comes from the id check
  // and not from a counter that sees nothing.
  ASSERT_TRUE(index_get_lesson(db(), "les_1"));
  EXPECT_EQ(statements(), 1);
}

TEST_F(LessonsTest, ListsLiveLessonsPinnedFirstThenNewestFirst) {
  folder("fld_a");
  auto root_old = make_lesson("les_root_old", "A", 100);
  auto root_new = make_lesson("les_root_new", "B", 300);
  // The oldest time of all, so only the pin can put this lesson first.
  auto root_pinned = make_lesson("les_root_pinned", "C", 50);
  root_pinned.is_pinned = true;
  // The newest time of all, so it would lead the unpinned lessons if the listing did not leave out
  // the trash.
  auto root_trashed = make_lesson("les_root_trashed", "D", 400);
  auto in_folder = make_lesson("les_in_folder", "E", 200);
  in_folder.folder_id = "fld_a";
  for (const auto& m : {root_old, root_new, root_pinned, root_trashed, in_folder}) upsert(m);
  ASSERT_TRUE(index_trash_lesson(db(), "les_root_trashed", 1));

  // Without a folder id the listing means the root alone, not every folder.
  EXPECT_EQ(ids(index_list_lessons(db(), LessonsInFolder{})),
            (Strings{"les_root_pinned", "les_root_new", "les_root_old"}));
  EXPECT_EQ(ids(index_list_lessons(db(), LessonsInFolder{"fld_a"})), Strings{"les_in_folder"});
  // Pins come first across all folders, then the times run 300, 200, 100.
  EXPECT_EQ(ids(index_list_lessons(db(), AllLessons{})),
            (Strings{"les_root_pinned", "les_root_new", "les_in_folder", "les_root_old"}));
  // A malformed folder id gives an empty list here, where reading a lesson by a malformed id fails
  // with Id.
  EXPECT_EQ(ids(index_list_lessons(db(), LessonsInFolder{"no such folder/"})), Strings{});
}

TEST_F(LessonsTest, TrashSetsPurgeTimeAndTrashingTwiceFails) {
  upsert(make_lesson("les_1", "Bài", 1000));
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 5000));
  auto got = get("les_1");
  EXPECT_TRUE(got.is_trashed);
  EXPECT_EQ(got.trashed_at_ms, 5000);
  // 30 days of 86,400,000 ms. The number is written out so that a change to kTrashRetentionMs
  // fails this test.
  EXPECT_EQ(got.purge_after_ms, 5000 + 2'592'000'000);
  EXPECT_EQ(got.updated_at_ms, 1000);

  auto again = index_trash_lesson(db(), "les_1", 9000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::NotFound);
  EXPECT_EQ(again.error().message, "Không tìm thấy sổ để chuyển vào Thùng rác");
  EXPECT_FALSE(again.error().retryable);
  // The refused second call must not restart the retention period.
  EXPECT_EQ(get("les_1").trashed_at_ms, 5000);

  auto missing = index_trash_lesson(db(), "les_missing", 9000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

TEST_F(LessonsTest, UntrashClearsTheTrashAndFailsForALiveLesson) {
  upsert(make_lesson("les_1", "Bài", 1000));
  auto live = index_untrash_lesson(db(), "les_1");
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().code, ErrorCode::NotFound);
  EXPECT_EQ(live.error().message, "Sổ không nằm trong Thùng rác");
  EXPECT_FALSE(live.error().retryable);

  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 5000));
  ASSERT_TRUE(index_untrash_lesson(db(), "les_1"));
  auto got = get("les_1");
  EXPECT_FALSE(got.is_trashed);
  // Both times must be cleared together with the flag, since the table refuses a lesson that is
  // only partly marked as trashed.
  EXPECT_EQ(got.trashed_at_ms, std::nullopt);
  EXPECT_EQ(got.purge_after_ms, std::nullopt);
  // Going into the trash and back does not count as an edit, so the lesson keeps its place in
  // lists sorted by update time.
  EXPECT_EQ(got.updated_at_ms, 1000);
}

TEST_F(LessonsTest, TrashListsMostRecentlyTrashedFirst) {
  for (const char* id : {"les_a", "les_b", "les_c"}) upsert(make_lesson(id, "Bài"));
  ASSERT_TRUE(index_trash_lesson(db(), "les_b", 100));
  ASSERT_TRUE(index_trash_lesson(db(), "les_a", 300));
  // Sorted by the time of trashing, 300 before 100. The live lesson les_c does not appear.
  EXPECT_EQ(ids(index_list_trash(db())), (Strings{"les_a", "les_b"}));
}

TEST_F(LessonsTest, PinChangesOnlyTheFlag) {
  upsert(make_lesson("les_1", "Bài", 1000));
  ASSERT_TRUE(index_pin_lesson(db(), "les_1", true));
  EXPECT_TRUE(get("les_1").is_pinned);
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 2000));
  // A lesson in the trash can still be pinned and unpinned, and stays there.
  ASSERT_TRUE(index_pin_lesson(db(), "les_1", false));
  auto got = get("les_1");
  EXPECT_FALSE(got.is_pinned);
  EXPECT_TRUE(got.is_trashed);
  EXPECT_EQ(got.updated_at_ms, 1000);
  // Pinning a lesson that does not exist succeeds and changes nothing, unlike trashing one, which
  // fails with NotFound.
  EXPECT_TRUE(index_pin_lesson(db(), "les_missing", true));
  auto bad = index_pin_lesson(db(), "les 1", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Id);
}

TEST_F(LessonsTest, MoveSetsFolderAndTimeAndRefusesAnUnknownFolder) {
  folder("fld_a");
  upsert(make_lesson("les_1", "Bài", 1000));
  ASSERT_TRUE(index_move_lesson(db(), "les_1", "fld_a", 2000));
  auto got = get("les_1");
  EXPECT_EQ(got.folder_id, "fld_a");
  EXPECT_EQ(got.updated_at_ms, 2000);

  // A move names its target on purpose, so an unknown folder is an error and both the folder and
  // the update time stay as they were.
  auto unknown = index_move_lesson(db(), "les_1", "fld_missing", 3000);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::Input);
  got = get("les_1");
  EXPECT_EQ(got.folder_id, "fld_a");
  EXPECT_EQ(got.updated_at_ms, 2000);

  ASSERT_TRUE(index_move_lesson(db(), "les_1", std::nullopt, 4000));
  EXPECT_EQ(get("les_1").folder_id, std::nullopt);
  // Moves set the update time but not the sync version, which the upsert advances.
  EXPECT_EQ(scalar("SELECT sync_version FROM lessons_index"), 0);
  // As with the pin, a missing lesson is no error.
  EXPECT_TRUE(index_move_lesson(db(), "les_missing", "fld_a", 5000));

  auto bad = index_move_lesson(db(), "les_1", "fld.a", 5000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Id);
}

TEST_F(LessonsTest, PurgeCandidatesIncludeThePurgeTimeItself) {
  upsert(make_lesson("les_1", "Bài"));
  upsert(make_lesson("les_2", "Bài"));
  upsert(make_lesson("les_live", "Bài"));
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 1000));
  ASSERT_TRUE(index_trash_lesson(db(), "les_2", 2000));
  auto purge_1 = 1000 + kTrashRetentionMs;
  // The limit is inclusive: one millisecond before the purge time finds nothing, and the exact
  // time finds the lesson.
  auto none = index_purge_candidates(db(), purge_1 - 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto one = index_purge_candidates(db(), purge_1);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, Strings{"les_1"});
  // les_2 was trashed 1000 ms later, so this is exactly its purge time as well.
  auto both = index_purge_candidates(db(), purge_1 + 1000);
  ASSERT_TRUE(both);
  // Sorted because the test does not rely on any order of the candidates.
  std::sort(both->begin(), both->end());
  EXPECT_EQ(*both, (Strings{"les_1", "les_2"}));
}

TEST_F(LessonsTest, DeleteRemovesTheRowItsFullTextRowAndItsReferences) {
  upsert(make_lesson("les_1", "Bài"), "nội dung");
  // Has the same words as les_1, so the delete must pick its full-text row by lesson and not by
  // content.
  upsert(make_lesson("les_2", "Bài"), "nội dung");
  ASSERT_TRUE(db().exec("INSERT INTO asset_refs VALUES ('les_1', '" + std::string(64, 'b') +
                        "', 'png', 'image', 'image/png', 1, 1)"));
  ASSERT_TRUE(
      db().exec("INSERT INTO ai_analyses (id, lesson_id, page_id, action_kind, input_hash, provider, "
                "model_name, response_md, created_at_ms) VALUES ('an_1', 'les_1', 'p1', 'explain', '" +
                std::string(64, 'c') + "', 'gemini_byok', 'm', 'r', 1)"));
  ASSERT_TRUE(index_delete_lesson(db(), "les_1"));
  EXPECT_FALSE(*index_get_lesson(db(), "les_1"));
  EXPECT_EQ(fts_rows("les_1"), 0);
  EXPECT_EQ(fts_rows("les_2"), 1);
  // The test deletes only the lesson. Its asset references and analyses go with it, so a caller
  // need not clear them first.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM asset_refs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_analyses"), 0);
  // Deleting a lesson already gone succeeds, so a delete can be repeated. An empty id is still
  // refused as malformed.
  EXPECT_TRUE(index_delete_lesson(db(), "les_1"));
  auto bad = index_delete_lesson(db(), "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Id);
}

TEST_F(LessonsTest, CountsLessonsOutOfTheTrash) {
  EXPECT_EQ(index_count_active_lessons(db()), 0);
  for (const char* id : {"les_a", "les_b", "les_c"}) upsert(make_lesson(id, "Bài"));
  ASSERT_TRUE(index_trash_lesson(db(), "les_b", 1));
  EXPECT_EQ(index_count_active_lessons(db()), 2);
}

// Runs the queries on tables without rows, where each must give an empty result or zero rather
// than an error.
TEST(IndexInMemory, EveryQueryRunsOnAnEmptyIndex) {
  auto db = index_open_in_memory();
  ASSERT_TRUE(db);
  EXPECT_TRUE(index_get_lesson(*db, "les_1").value().has_value() == false);
  EXPECT_TRUE(index_list_lessons(*db, AllLessons{}).value().empty());
  EXPECT_TRUE(index_list_lessons(*db, LessonsInFolder{}).value().empty());
  EXPECT_TRUE(index_list_trash(*db).value().empty());
  EXPECT_TRUE(index_purge_candidates(*db, 0).value().empty());
  EXPECT_EQ(index_count_active_lessons(*db).value(), 0);
  EXPECT_TRUE(index_search(*db, "Đại số", 50).value().empty());
  EXPECT_TRUE(index_list_folders(*db).value().empty());
  ASSERT_TRUE(index_upsert_lesson(*db, make_lesson("les_1", "Đại số"), "lớp 8"));
  // The unaccented word finds "Đại số" through both foldings: Đ became D when the row was written,
  // and the full-text table ignores the mark on ạ.
  EXPECT_EQ(index_search(*db, "dai", 50).value().size(), 1u);
}
