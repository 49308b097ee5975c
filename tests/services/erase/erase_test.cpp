// Both erase levels on a real index file and real folders; the key store is
// the in-memory one, and removal failures come from an injected remover.
#include "services/erase/erase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "services/index_db/maintenance.h"
#include "services/index_db/rosters.h"
#include "services/index_db/settings.h"
#include "support/file_size_limit.h"
#include "support/listing_fault.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

// Larger than any file of the index in these tests.
constexpr std::size_t kNoFileThisLarge = std::size_t{1} << 20;

// Each test works on its own folder, open index and in-memory key store. The connection sits in an
// optional because rows_in_file_after_closing has to destroy it and put another in its place.
// Members are destroyed in reverse order, so db lets go of the index file before dir goes.
struct Erase : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  std::optional<IndexDb> db;
  MemorySecretStore keys;

  // A failed ASSERT here keeps googletest from running the test body, so the tests can use *db
  // without checking it.
  void SetUp() override {
    fs::create_directories(data);
    auto opened = index_open(data / "index.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    db.emplace(std::move(*opened));
  }
  // Rows get the ids r0 to r(n-1), so a later count of n means that none was lost or merged.
  void add_names(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(index_add_roster_name(*db, "r" + std::to_string(i), "5A", "Em " + std::to_string(i), 1));
    }
  }
  // A count that fails becomes -1, which no test expects, so a broken query cannot pass for an
  // empty table.
  std::int64_t rows(std::string_view table) { return index_count_rows(*db, table).value_or(-1); }
  // The rows of `table` that the index file holds once the slot lets go of
  // it. The slot's connection must hold the file alone, as the one it
  // replaced did, so the file is read only after it is closed.
  std::int64_t rows_in_file_after_closing(std::string_view table) {
    {
      // The inner block ends the statement's life before db.reset() destroys the connection it was
      // prepared on.
      auto mode = db->prepare("PRAGMA locking_mode");
      EXPECT_TRUE(mode && *mode->step());
      EXPECT_EQ(mode ? mode->text(0).value_or("") : "", "exclusive");
    }
    // From here until emplace the slot is empty. If the file cannot be opened again it stays
    // empty, and -1 is returned so that the caller's comparison fails too.
    db.reset();
    auto reopened = index_open(data / "index.sqlite");
    EXPECT_TRUE(reopened) << reopened.error().message;
    if (!reopened) return -1;
    db.emplace(std::move(*reopened));
    return rows(table);
  }
  ErasePaths paths() const { return {data, data / "index.sqlite", data / "nvidia-3d-cache", data / "logs"}; }
};

// Takes its list by value, so the result under test is not reordered. It lets leftovers be
// compared where their order is not part of the check.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

// Refuses to remove any path whose file name is `name`.
PathRemover refusing(std::string name) {
  // The name is captured by value because the returned function outlives the parameter. Only the
  // last part of the path is compared: "lessons" refuses the lessons folder itself, not a path
  // such as lessons/a. Other paths go to the real remover, so the rest of an erase really happens.
  return [name](const fs::path& path) -> Status {
    if (path.filename() == name) return fail(error_from_io(std::make_error_code(std::errc::device_or_resource_busy)));
    return remove_path_if_exists(path);
  };
}

}  // namespace

// One pass over files that must be cleaned, files that must stay as they are, and files whose
// names cannot be taken out. The last kind has to show up in the leftovers, since the call itself
// still succeeds.
TEST_F(Erase, LevelOneTakesNamesOutOfEveryLessonFileAndLeavesOthersAsTheyWere) {
  add_names(3);
  // Its spacing and key order differ from the cleaned text expected below, so the comparison shows
  // that a cleaned file is written anew from its parsed value.
  const std::string with_names =
      R"({"title":"Bài 1", "classroom":{"picker":{"students":["An","Bình"],"z":1},"a":[1.5,null]}})";
  write_text(data / "lessons/a/lesson.json", with_names);
  write_text(data / "lessons/a/lesson.prev.json", with_names);
  write_text(data / "lessons/a/lesson.json.tmp", "stale");
  // Each entry has its own reason to stay: an empty list, no picker, students that are a string
  // and not a list, JSON that ends two braces short, text that is not JSON, and a rewrite that
  // fails. Only lessons/d and lessons/f are reported as leftovers; the others are passed over in
  // silence.
  const std::vector<std::pair<std::string, std::string>> untouched = {
      {"lessons/b/lesson.json", R"({"classroom": {"picker": {"students": []}}})"},
      {"lessons/c/lesson.json", R"({ "title": "no picker" })"},
      {"lessons/c/lesson.v1.bak.json", R"({"classroom":{"picker":{"students":"An"}}})"},
      {"lessons/d/lesson.corrupt.json", R"({"classroom":{"picker":{"students":["An"]})"},
      {"lessons/e/lesson.json", "not json at all"},
      // Its rewrite meets a disk that takes no file of its size.
      {"lessons/f/lesson.json",
       R"({"classroom":{"picker":{"students":["An"]}},"notes":")" + std::string(kNoFileThisLarge, 'x') + R"("})"},
  };
  for (const auto& [path, text] : untouched) write_text(data / path, text);
  // A plain file directly under lessons, beside the lesson folders, is not reported even though it
  // holds the word "students".
  write_text(data / "lessons/stray-file", R"("students")");
  // What goes is what starts with "index.corrupt-", in that exact case, be it a file or a folder
  // and with or without an ending. "Index.corrupt-1" differs in case and "index.corrupt" lacks the
  // dash, so both stay.
  write_text(data / "index.corrupt-1700000000.sqlite", "db");
  write_text(data / "index.corrupt-dir/inner", "db");
  write_text(data / "index.corrupt-busy", "db");
  write_text(data / "Index.corrupt-1", "kept");
  write_text(data / "index.corrupt", "kept");

  // The limit is 1,048,576 bytes. lessons/f has that many x's in its notes alone, so its cleaned
  // form is still too large to write. The limit starts only now because the same file had to be
  // written in full above, and it is lifted before the checks.
  std::optional<vellora::test::FileSizeLimit> small_disk(std::in_place, kNoFileThisLarge);
  auto result = erase_student_names(*db, data, refusing("index.corrupt-busy"));
  small_disk.reset();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->level, 1);
  EXPECT_EQ(result->removed_roster_names, 3);
  // Level one edits lesson files but deletes none, and it does not touch stored keys, so both of
  // these counts stay 0.
  EXPECT_EQ(result->removed_lessons, 0);
  EXPECT_EQ(result->secrets_cleared, 0);
  EXPECT_FALSE(result->verified_clean);
  // Each leftover is its kind, a colon and the full path. These three entries are also why
  // verified_clean is false.
  EXPECT_EQ(sorted(result->leftovers), sorted({
                                           "lesson-file:" + (data / "lessons/d/lesson.corrupt.json").string(),
                                           "lesson-file:" + (data / "lessons/f/lesson.json").string(),
                                           "corrupt-index:" + (data / "index.corrupt-busy").string(),
                                       }));
  EXPECT_EQ(rows("classroom_rosters"), 0);

  // Only the students key is gone. Its neighbour z and the list a keep their values, and the keys
  // now stand in sorted order, with classroom before title.
  const std::string cleaned = R"({"classroom":{"a":[1.5,null],"picker":{"z":1}},"title":"Bài 1"})";
  EXPECT_EQ(read_text(data / "lessons/a/lesson.json"), cleaned);
  EXPECT_EQ(read_text(data / "lessons/a/lesson.prev.json"), cleaned);
  // A save's leftover without names is left as it is, as any such file.
  EXPECT_EQ(read_text(data / "lessons/a/lesson.json.tmp"), "stale");
  for (const auto& [path, text] : untouched) EXPECT_EQ(read_text(data / path), text) << path;
  EXPECT_FALSE(fs::exists(data / "index.corrupt-1700000000.sqlite"));
  EXPECT_FALSE(fs::exists(data / "index.corrupt-dir"));
  for (auto kept : {"index.corrupt-busy", "Index.corrupt-1", "index.corrupt"}) EXPECT_TRUE(fs::exists(data / kept));
}

// The lessons folder's listing fails midway, before the last lesson: that
// lesson keeps its names, and the erase says so rather than call itself
// clean.
TEST_F(Erase, LevelOneIsNotCleanWhenTheLessonsCannotBeListedToTheEnd) {
  const std::string with_names = R"({"classroom":{"picker":{"students":["An"]}}})";
  for (auto lesson : {"les_a", "les_b", "les_c"}) write_text(data / "lessons" / lesson / "lesson.json", with_names);
  const fs::path lessons = data / "lessons";
  // The file system decides the order of a listing, so the last lesson is looked up and not
  // assumed to be les_c.
  const auto order = test::listing_order(lessons);
  std::optional<test::ListingFault> fault(std::in_place, lessons, order.back());
  auto result = erase_student_names(*db, data);
  fault.reset();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->verified_clean);
  // The folder itself is named, because a listing that stopped early cannot tell which lessons it
  // missed.
  EXPECT_EQ(result->leftovers, std::vector<std::string>{"lesson-file:" + lessons.string()});
  // The lesson listed first was cleaned before the fault and stays cleaned; a later failure does
  // not undo earlier work.
  EXPECT_EQ(read_text(lessons / order.front() / "lesson.json"), R"({"classroom":{"picker":{}}})");
  EXPECT_EQ(read_text(lessons / order.back() / "lesson.json"), with_names);
}

// The fixture creates no lessons folder, so this also shows that a missing folder counts as
// nothing to remove and not as a failure.
TEST_F(Erase, LevelOneWithNothingToRemoveIsClean) {
  auto result = erase_student_names(*db, data);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->level, 1);
  EXPECT_EQ(result->removed_roster_names, 0);
  EXPECT_TRUE(result->verified_clean);
  EXPECT_TRUE(result->leftovers.empty());
  EXPECT_EQ(
      erase_result_json(*result).dump(),
      R"({"level":1,"removedRosterNames":0,"removedLessons":0,"secretsCleared":0,"verifiedClean":true,"leftovers":[]})");
}

// The row count and the key are read again after the preview, so a preview that cleared what it
// counted would fail here.
TEST_F(Erase, PreviewCountsKeysAndRowsAndChangesNothing) {
  add_names(2);
  ASSERT_TRUE(keys.set("byok:openai", ""));
  auto preview = erase_preview_counts(*db, keys);
  ASSERT_TRUE(preview);
  EXPECT_EQ(erase_preview_json(*preview).dump(),
            R"({"lessons":0,"trashed":0,"rosterNames":2,"aiCards":0,"byokKeys":1})");
  EXPECT_EQ(rows("classroom_rosters"), 2);
  EXPECT_EQ(keys.get("byok:openai").value(), std::optional<std::string>(""));
}

// The accent may sit on the A or on the O, as one character or as a letter followed by a combining
// mark, and white space is dropped wherever it stands. Lower case, no accent, two accents or an
// extra sign are refused.
TEST_F(Erase, ConfirmWordIsMatchedInEveryAcceptedForm) {
  // Some literals are cut in two before an A. A hex escape takes in every hex digit that follows,
  // so \x93A would be read as one number too large for a char.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"XO\xC3\x81", true},
      {"X\xC3\x93"
       "A",
       true},
      {"XOA\xCC\x81", true},
      {"XO\xCC\x81"
       "A",
       true},
      {" \tX O\n\xC3\x81\xE3\x80\x80", true},
      {"X\xC2\xA0O\xE2\x80\xAF\xC3\x81", true},
      {"xo\xC3\xA1", false},
      {"XOA", false},
      {"X\xC3\x93\xC3\x81", false},
      {"", false},
      {" \t\n", false},
      {"XO\xC3\x81!", false},
  };
  for (const auto& [text, accepted] : cases) EXPECT_EQ(erase_confirm_matches(text), accepted) << text;
}

// Fills every place that a full erase has to empty: two roster rows, one settings row, two keys
// and the files listed in removed. The tests then differ only in how the erase is called.
struct EraseEverything : Erase {
  // Paths are relative to data. Both the checks for files that are gone and those for files still
  // there walk this list, so a path added here is covered by each of them.
  const std::vector<std::string> removed = {"index.sqlite-journal", "index.corrupt-7.sqlite", "lessons/a/lesson.json",
                                            "trash/b/lesson.json",  "settings.json",          "feedback_device_id",
                                            "feedback_queue.json",  "nvidia-3d-cache/m.obj",  "logs/app.log",
                                            "dialog-folders.json",  ".write-check-AbC123"};
  void SetUp() override {
    // The base must run first, since it opens the index that the next lines fill.
    Erase::SetUp();
    add_names(2);
    ASSERT_TRUE(kv_set(*db, "ai_consent", "1", 1));
    ASSERT_TRUE(keys.set("byok:gemini", "g-key-123456"));
    ASSERT_TRUE(keys.set("byok:openai", "o-key-123456"));
    for (const auto& path : removed) write_text(data / path, "x");
    // These two must survive a full erase. The second shares its prefix with .write-check-AbC123
    // in the list above, so matching on the prefix alone would delete a file it should not.
    write_text(data / "keep.txt", "mine");
    write_text(data / ".write-check-notes.txt", "mine");
  }
};

// The word is checked before anything is removed, so rows, keys and files are all counted again
// after the refusals.
TEST_F(EraseEverything, WrongConfirmWordTouchesNothing) {
  for (std::string word : {"xoá", "XOA", ""}) {
    auto result = erase_everything(*db, keys, paths(), word);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Input);
    // Not retryable, because the same word would be refused again. The detail carries the expected
    // word for the caller to show.
    EXPECT_FALSE(result.error().retryable);
    EXPECT_EQ(result.error().message, "Cần nhập đúng chữ XOÁ để xác nhận");
    EXPECT_EQ(result.error().detail.at("expected"), DetailValue(std::string("XOÁ")));
  }
  EXPECT_EQ(rows("classroom_rosters"), 2);
  EXPECT_EQ(rows("app_kv"), 1);
  EXPECT_TRUE(keys.get("byok:gemini").value().has_value());
  EXPECT_TRUE(keys.get("byok:openai").value().has_value());
  for (const auto& path : removed) EXPECT_TRUE(fs::exists(data / path)) << path;
}

// The word comes with spaces in it, so the erase accepts the loose forms and not just the exact
// spelling.
TEST_F(EraseEverything, EmptiesEveryPathClearsBothKeysAndVerifiesClean) {
  auto result = erase_everything(*db, keys, paths(), " X O \xC3\x81 ");
  ASSERT_TRUE(result) << result.error().message;
  // removedLessons is 0 although lessons/a/lesson.json is deleted, so that number does not count
  // lesson files on disk.
  EXPECT_EQ(
      erase_result_json(*result).dump(),
      R"({"level":2,"removedRosterNames":2,"removedLessons":0,"secretsCleared":2,"verifiedClean":true,"leftovers":[]})");
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(data / path)) << path;
  // The folders themselves go, not just the files inside them.
  for (auto folder : {"lessons", "trash", "nvidia-3d-cache", "logs"}) EXPECT_FALSE(fs::exists(data / folder));
  EXPECT_EQ(read_text(data / "keep.txt"), "mine");
  EXPECT_EQ(read_text(data / ".write-check-notes.txt"), "mine");
  EXPECT_FALSE(keys.get("byok:gemini").value().has_value());
  EXPECT_FALSE(keys.get("byok:openai").value().has_value());
  // The slot now holds a fresh connection to a recreated index file.
  EXPECT_TRUE(fs::exists(data / "index.sqlite"));
  ASSERT_TRUE(index_add_roster_name(*db, "new", "5A", "Mới", 2));
  // Exactly one row in the reopened file means that the two old names are gone and that the new
  // one reached the recreated file.
  EXPECT_EQ(rows_in_file_after_closing("classroom_rosters"), 1);
  EXPECT_EQ(rows("app_kv"), 0);
}

// A removal that fails ends the full erase with an error, where level one would list a leftover.
// What survives shows the order: keys, index rows and the corrupt copy go before lessons, and logs
// would come after it.
TEST_F(EraseEverything, FailedRemovalIsReturnedAfterTheIndexIsReopened) {
  auto result = erase_everything(*db, keys, paths(), "XO\xC3\x81", refusing("lessons"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::Io);
  EXPECT_FALSE(keys.get("byok:gemini").value().has_value());
  EXPECT_FALSE(fs::exists(data / "index.corrupt-7.sqlite"));
  EXPECT_TRUE(fs::exists(data / "lessons/a/lesson.json"));
  // Still there because removal stopped at lessons and never reached the logs.
  EXPECT_TRUE(fs::exists(data / "logs/app.log"));
  EXPECT_TRUE(fs::exists(data / "index.sqlite"));
  EXPECT_EQ(rows("classroom_rosters"), 0);
  // The caller's slot must hold a working connection even after the error, or the application
  // could not go on using its index.
  ASSERT_TRUE(index_add_roster_name(*db, "new", "5A", "Mới", 2));
  EXPECT_EQ(rows_in_file_after_closing("classroom_rosters"), 1);
}

// Nothing is erased first, so verification meets the full fixture and has something to report for
// each of its checks.
TEST_F(EraseEverything, VerificationReportsWhatIsStillThereInItsOrder) {
  auto leftovers = erase_verify(*db, keys, paths());
  ASSERT_TRUE(leftovers);
  // Compared without sorting, since the order is part of the result: tables with their row counts,
  // keys, fixed paths, then files found by name. Keys lose their "byok:" prefix, and
  // feedback_queue.json is listed as feedback_queue.
  EXPECT_EQ(*leftovers, (std::vector<std::string>{
                            "classroom_rosters:2",
                            "app_kv:1",
                            "keychain:gemini",
                            "keychain:openai",
                            "lessons",
                            "trash",
                            "feedback_device_id",
                            "feedback_queue",
                            "nvidia-3d-cache",
                            "logs",
                            "corrupt-index:" + (data / "index.corrupt-7.sqlite").string(),
                            "write-check:" + (data / ".write-check-AbC123").string(),
                        }));
}
