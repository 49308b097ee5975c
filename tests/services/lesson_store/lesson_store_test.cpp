#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "services/document/lesson_reader.h"
#include "services/lesson_store/lesson_store.h"
#include "support/no_new_threads.h"
#include "support/temp_dir.h"
#include "util/panic.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

std::string doc(const std::string& id, const std::string& title, int strokes = 0) {
  std::string s = "[";
  for (int i = 0; i < strokes; ++i) s += (i ? ",{}" : "{}");
  return R"({ "schemaVersion": 2, "title": ")" + title + R"(", "id": ")" + id + R"(", "pages": [ {"strokes": )" + s +
         R"(], "id": "pg_1"} ]})";
}

class LessonStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  AssetStore assets{Config{}};
  LessonStore store{dir.path(), assets, Config{}};
  const std::string id = "les_1";
  fs::path folder() { return dir / ("lessons/" + id); }
  fs::path file(const char* name) { return folder() / name; }
  // The failure of a restore, or of a save of "new", run with `steps`; none
  // when it succeeds.
  std::optional<AppError> swap_failure(bool restore, const LessonSwapSteps& steps) {
    if (restore) {
      auto done = store.restore_previous(id, steps);
      return done ? std::nullopt : std::optional(done.error());
    }
    auto done = store.save_scanned(id, doc(id, "new"), steps);
    return done ? std::nullopt : std::optional(done.error());
  }
};

}  // namespace

TEST_F(LessonStoreTest, SecondSaveKeepsTheFirstTextByteForByte) {
  ASSERT_TRUE(store.save(id, doc(id, "one")));
  EXPECT_FALSE(fs::exists(file("lesson.prev.json")));
  auto sum = store.save(id, doc(id, "two"));
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->size(), 64u);
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "one"));
  EXPECT_EQ(read_text(file("lesson.json")), doc(id, "two"));

  auto opened = store.open(id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->json, R"({"id":"les_1","pages":[{"id":"pg_1","strokes":[]}],"schemaVersion":2,"title":"two"})");
  EXPECT_FALSE(opened->recovered_from);
  EXPECT_FALSE(opened->needs_save);
}

TEST_F(LessonStoreTest, BadInputChangesNothing) {
  ASSERT_TRUE(store.save(id, doc(id, "kept")));
  ASSERT_TRUE(store.save(id, doc(id, "kept2")));
  std::string over = doc(id, "big");
  over.resize(Config{}.lesson_max_bytes + 1, ' ');
  struct Case {
    std::string id, text;
    ErrorCode code;
    std::string message;
  };
  std::vector<Case> cases = {
      {id, over, ErrorCode::TooLarge, "Sổ vượt 64 MB"},
      {id, "{\"schemaVersion\":2,", ErrorCode::Input, "JSON sổ không hợp lệ"},
      {id, doc("les_other", "x"), ErrorCode::Id, "Mã sổ trong JSON không khớp"},
      {"a/b", doc("a/b", "x"), ErrorCode::Id, "Mã không hợp lệ"},
      {"..", doc("..", "x"), ErrorCode::Id, "Mã không hợp lệ"},
      {id, R"({"schemaVersion":1,"id":"les_1","pages":[]})", ErrorCode::Input, "Chỉ ghi sổ ở schema v2"},
  };
  for (const auto& c : cases) {
    auto r = store.save(c.id, c.text);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, c.code) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    // A lesson staged outside the library gets the same checks, on what its
    // reader found the text to hold.
    LessonScan scan;
    if (c.text.size() <= Config{}.lesson_max_bytes && !scan_lesson_text(c.text, scan)) continue;
    auto staged = store.stage_new(dir / "staged", c.id, c.text, scan);
    ASSERT_FALSE(staged) << c.message;
    EXPECT_EQ(staged.error(), r.error());
  }
  EXPECT_FALSE(fs::exists(dir / "staged/lesson.json"));
  EXPECT_EQ(read_text(file("lesson.json")), doc(id, "kept2"));
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "kept"));
  EXPECT_FALSE(fs::exists(file("lesson.json.tmp")));
  EXPECT_FALSE(fs::exists(dir / "lessons/les_other"));

  std::string exact = doc(id, "exact");
  exact.resize(Config{}.lesson_max_bytes, ' ');
  EXPECT_TRUE(store.save(id, exact));
}

TEST_F(LessonStoreTest, DamagedCurrentIsOverwrittenWithoutTouchingPrevious) {
  ASSERT_TRUE(store.save(id, doc(id, "one")));
  ASSERT_TRUE(store.save(id, doc(id, "two")));
  write_text(file("lesson.json"), "{\"trunc");
  auto opened = store.open(id);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::Corrupt);
  EXPECT_EQ(std::get<bool>(opened.error().detail.at("hasPrev")), true);

  ASSERT_TRUE(store.save(id, doc(id, "three")));
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "one"));
}

TEST_F(LessonStoreTest, OpenRecoversFromTemporaryThenPrevious) {
  write_text(file("lesson.json.tmp"), doc(id, "tmp"));
  write_text(file("lesson.prev.json"), doc(id, "prev"));
  auto opened = store.open(id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->recovered_from, "tmp");
  EXPECT_TRUE(fs::exists(file("lesson.json")));
  EXPECT_FALSE(fs::exists(file("lesson.json.tmp")));

  fs::remove(file("lesson.json"));
  write_text(file("lesson.json.tmp"), doc("les_other", "tmp"));
  opened = store.open(id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->recovered_from, "prev");
  EXPECT_EQ(read_text(file("lesson.json")), opened->json);
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "prev"));

  fs::remove_all(folder());
  EXPECT_EQ(store.open(id).error().message, "Không tìm thấy sổ");
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(LessonStoreTest, VersionsAreCheckedOnOpen) {
  write_text(file("lesson.json"), R"({"schemaVersion":3,"id":"les_1","pages":[]})");
  auto r = store.open(id);
  EXPECT_EQ(r.error().code, ErrorCode::Version);
  EXPECT_EQ(std::get<double>(r.error().detail.at("schemaVersion")), 3);
  write_text(file("lesson.json"), R"({"id":"les_1","pages":[]})");
  EXPECT_EQ(store.open(id).error().message, "Sổ không có trường phiên bản");

  // A version-1 document is kept once as it was found before it is handed over.
  write_text(file("lesson.json"), R"({"version":1, "id":"les_1","pages":[]})");
  EXPECT_FALSE(store.open(id));
  EXPECT_EQ(read_text(file("lesson.v1.bak.json")), R"({"id":"les_1","pages":[],"version":1})");
  write_text(file("lesson.json"), R"({"version":1,"id":"les_1","pages":[],"title":"x"})");
  EXPECT_FALSE(store.open(id));
  EXPECT_EQ(read_text(file("lesson.v1.bak.json")), R"({"id":"les_1","pages":[],"version":1})");
}

TEST_F(LessonStoreTest, RestoreSwapsAndSetsDamageAside) {
  EXPECT_EQ(store.restore_previous(id).error().message, "Chưa có bản lưu trước để khôi phục");
  ASSERT_TRUE(store.save(id, doc(id, "one")));
  ASSERT_TRUE(store.save(id, doc(id, "two")));
  auto back = store.restore_previous(id);
  ASSERT_TRUE(back);
  EXPECT_NE(back->find("\"title\":\"one\""), std::string::npos);
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "two"));
  ASSERT_TRUE(store.restore_previous(id));
  EXPECT_NE(read_text(file("lesson.json")).find("\"title\":\"two\""), std::string::npos);

  write_text(file("lesson.json"), "garbage");
  ASSERT_TRUE(store.restore_previous(id));
  EXPECT_EQ(read_text(file("lesson.corrupt.json")), "garbage");
  EXPECT_TRUE(fs::exists(file("lesson.prev.json")));

  write_text(file("lesson.prev.json"), doc("les_other", "x"));
  EXPECT_EQ(store.restore_previous(id).error().message, "Bản dự phòng cũng không dùng được");
}

TEST_F(LessonStoreTest, HistorySummarisesUsableFiles) {
  ASSERT_TRUE(store.save(id, doc(id, "one", 3)));
  auto history = store.history(id);
  ASSERT_TRUE(history);
  ASSERT_TRUE(history->current);
  EXPECT_EQ(history->current->stroke_count, 3);
  EXPECT_EQ(history->current->size_bytes, doc(id, "one", 3).size());
  EXPECT_FALSE(history->previous);
  EXPECT_FALSE(history->has_v1_backup);
  EXPECT_EQ(lesson_history_json(*history)["previous"], nullptr);
}

// The history shows the document's own time whenever it is an integer of
// 64 signed bits, whatever its sign; anything else shows 0.
TEST_F(LessonStoreTest, HistoryKeepsEveryUpdatedTimeThatFits) {
  struct Case {
    std::string value;
    std::int64_t shown;
  };
  const std::vector<Case> cases = {
      {"1700000000000", 1700000000000},
      {"-5", -5},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"\"12\"", 0},
      {"null", 0},
  };
  for (const auto& c : cases) {
    std::string text = doc(id, "t");
    text.insert(text.size() - 1, ", \"updatedAtMs\": " + c.value);
    ASSERT_TRUE(store.save(id, text)) << c.value;
    auto history = store.history(id);
    ASSERT_TRUE(history && history->current) << c.value;
    EXPECT_EQ(history->current->updated_at_ms, c.shown) << c.value;
    EXPECT_EQ(lesson_history_json(*history)["current"]["updatedAtMs"], c.shown) << c.value;
  }
}

TEST_F(LessonStoreTest, FolderListingAndRemoval) {
  fs::create_directories(dir / "lessons/les_ok");
  fs::create_directories(dir / "lessons/bad name");
  fs::create_directories(dir / ("lessons/" + std::string(129, 'a')));
  write_text(dir / "lessons/les_file", "x");
  EXPECT_EQ(store.list_ids(), std::vector<std::string>{"les_ok"});
  EXPECT_TRUE(store.remove("les_missing"));
  EXPECT_TRUE(store.remove("les_ok"));
  EXPECT_FALSE(fs::exists(dir / "lessons/les_ok"));
  EXPECT_EQ(store.remove("..").error().code, ErrorCode::Id);
}

// The save remembers what it last wrote; a current file changed since, even
// to one of the same length, is judged by what it now holds.
TEST_F(LessonStoreTest, CurrentChangedSinceTheLastSaveIsJudgedAfresh) {
  ASSERT_TRUE(store.save(id, doc(id, "one")));
  ASSERT_TRUE(store.save(id, doc(id, "two")));
  std::string damaged = doc(id, "two");
  damaged.replace(damaged.find("\"pages\""), 7, "\"pagez\"");
  write_text(file("lesson.json"), damaged);
  ASSERT_TRUE(store.save(id, doc(id, "three")));
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "one"));

  write_text(file("lesson.json"), doc(id, "from elsewhere"));
  ASSERT_TRUE(store.save(id, doc(id, "four")));
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "from elsewhere"));
  ASSERT_TRUE(store.save(id, doc(id, "five")));
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "four"));
}

namespace vellora {
struct LessonStoreTestAccess {
  // A panic while the store's save lock is held, as a broken invariant in a
  // save would raise.
  static void panic_while_saving(LessonStore& store) {
    try {
      auto guard = store.saved_currents_.lock();
      ASSERT_TRUE(guard);
      throw Panic("broken invariant");
    } catch (const Panic&) {
    }
  }
  // As when the clock has moved past every saved current file's time.
  static void settle_saved_currents(LessonStore& store) {
    auto guard = store.saved_currents_.lock();
    ASSERT_TRUE(guard);
    for (auto& [path, saved] : **guard) saved.settled = true;
  }
};
}  // namespace vellora

namespace {

void set_modified(const fs::path& path, const timespec& modified) {
  timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec modified_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

}  // namespace

// A save keeps the current file as the previous one without reading it only
// while it is the very file the last save wrote; any other is read and
// judged, even one of the same length and modification time.
TEST_F(LessonStoreTest, CurrentNoLongerTheSavedFileIsReadAndJudged) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& current, const std::string& damaged);
  };
  const std::vector<Case> cases = {
      {"another file of the same length and time in its place",
       [](const fs::path& current, const std::string& damaged) {
         timespec modified = modified_of(current);
         fs::path other = current.parent_path() / "other.json";
         write_text(other, damaged);
         set_modified(other, modified);
         fs::rename(other, current);
       }},
      {"rewritten in place, its time moved on",
       [](const fs::path& current, const std::string& damaged) {
         timespec modified = modified_of(current);
         write_text(current, damaged);
         set_modified(current, {modified.tv_sec + 1, modified.tv_nsec});
       }},
      {"rewritten in place at another length",
       [](const fs::path& current, const std::string& damaged) {
         timespec modified = modified_of(current);
         write_text(current, damaged + " ");
         set_modified(current, modified);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    ASSERT_TRUE(store.save(id, doc(id, "one")));
    ASSERT_TRUE(store.save(id, doc(id, "two")));
    std::string damaged = doc(id, "two");
    damaged.replace(damaged.find("\"pages\""), 7, "\"pagez\"");
    c.change(file("lesson.json"), damaged);
    LessonStoreTestAccess::settle_saved_currents(store);
    ASSERT_TRUE(store.save(id, doc(id, "three"))) << c.what;
    EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "one")) << c.what;
  }
  // Untouched since it was saved: kept as the previous one.
  ASSERT_TRUE(store.save(id, doc(id, "four")));
  LessonStoreTestAccess::settle_saved_currents(store);
  ASSERT_TRUE(store.save(id, doc(id, "five")));
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "four"));
}

// A panic breaks the saves of the store it happened in and of no other: a
// second core in the same process (another test, a restarted state) keeps
// saving.
TEST_F(LessonStoreTest, APanicBreaksOnlyItsOwnStore) {
  TempDir other_dir;
  AssetStore other_assets{Config{}};
  LessonStore other{other_dir.path(), other_assets, Config{}};
  ASSERT_TRUE(store.save(id, doc(id, "one")));
  LessonStoreTestAccess::panic_while_saving(store);

  for (auto refused : {store.save(id, doc(id, "two")), store.restore_previous(id)}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Busy);
    EXPECT_EQ(refused.error().message, "Đang lưu sổ khác");
  }
  EXPECT_EQ(read_text(file("lesson.json")), doc(id, "one"));

  EXPECT_TRUE(other.save(id, doc(id, "one")));
  EXPECT_TRUE(other.save(id, doc(id, "two")));
  EXPECT_TRUE(other.restore_previous(id));
}

// Every file of the lesson folder, by name, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) out[entry.path().filename().string()] = read_text(entry.path());
  }
  return out;
}

// A save or restore whose step before the swap, or whose index write after
// it, fails answers that failure and leaves every file as it found it.
TEST_F(LessonStoreTest, AFailedStepAroundTheSwapLeavesEveryFileAsItWas) {
  struct Case {
    std::string name;
    std::vector<std::string> saved;  // "!" writes a damaged current file, "~" an old set-aside one
    bool restore;
  };
  const std::vector<Case> cases = {
      {"first save", {}, false},
      {"second save", {"one"}, false},
      {"third save", {"one", "two"}, false},
      {"save over a damaged current", {"one", "two", "!"}, false},
      {"restore", {"one", "two"}, true},
      {"restore over a damaged current", {"one", "two", "!"}, true},
      {"restore over a damaged current, one set aside before", {"one", "two", "~", "!"}, true},
  };
  for (bool in_confirm : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (in_confirm ? ", confirm fails" : ", prepare fails"));
      fs::remove_all(folder());
      for (const auto& title : c.saved) {
        if (title == "!") {
          write_text(file("lesson.json"), "{damaged");
        } else if (title == "~") {
          write_text(file("lesson.corrupt.json"), "{set aside before");
        } else {
          ASSERT_TRUE(store.save(id, doc(id, title)));
        }
      }
      auto before = folder_files(folder());
      int confirmed = 0;
      LessonSwapSteps steps;
      auto full = [] { return fail(app_error_new(ErrorCode::Full, "Ổ đĩa đầy")); };
      if (in_confirm) {
        steps.confirm = [&](const LessonScan& scan, const std::string& checksum) -> Status {
          ++confirmed;
          EXPECT_EQ(checksum.size(), 64u);
          EXPECT_EQ(scan.id(), id);
          return full();
        };
      } else {
        steps.prepare = full;
        steps.confirm = [&](const LessonScan&, const std::string&) -> Status {
          ++confirmed;
          return {};
        };
      }
      auto refused = swap_failure(c.restore, steps);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->code, ErrorCode::Full);
      EXPECT_EQ(confirmed, in_confirm ? 1 : 0);
      EXPECT_EQ(folder_files(folder()), before);
      EXPECT_EQ(fs::exists(folder()), !c.saved.empty());
    }
  }
  // The store still saves and restores normally afterwards.
  ASSERT_TRUE(store.save(id, doc(id, "after")));
  ASSERT_TRUE(store.restore_previous(id));
}

// A swap whose confirm step fails and whose putting back fails too says so
// in its error, still puts back every file it can, and leaves the rest for
// `settle_swap`, which makes the folder whole once the obstacle is gone.
TEST_F(LessonStoreTest, AFailedRollbackIsReportedAndSettledLater) {
  struct Case {
    std::string name;
    bool restore;
    const char* blocked;  // the confirm step puts a folder in this file's place
    bool stands;          // the new files stay: nothing could be put back
  };
  const std::vector<Case> cases = {
      {"save, previous cannot be put back", false, "lesson.prev.json", false},
      {"save, current cannot be moved back", false, "lesson.json.tmp", true},
      {"restore over a damaged current, the set-aside file cannot be put back", true, "lesson.corrupt.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    ASSERT_TRUE(store.save(id, doc(id, "one")));
    ASSERT_TRUE(store.save(id, doc(id, "two")));
    if (c.restore) {
      write_text(file("lesson.corrupt.json"), "{set aside before");
      write_text(file("lesson.json"), "{damaged");
    }
    auto before = folder_files(folder());
    LessonSwapSteps steps;
    steps.confirm = [&](const LessonScan&, const std::string&) -> Status {
      fs::remove(file(c.blocked));
      write_text(file(c.blocked) / "in the way", "x");
      return fail(app_error_new(ErrorCode::Full, "Ổ đĩa đầy"));
    };
    auto refused = swap_failure(c.restore, steps);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, ErrorCode::Full);
    EXPECT_EQ(refused->message, "Ổ đĩa đầy");
    EXPECT_EQ(refused->detail["rollbackFailed"], DetailValue(true));
    EXPECT_EQ(refused->detail["rollbackKind"], DetailValue(std::string("IsADirectory")));
    // The files after the blocked one were put back all the same.
    if (c.restore) {
      EXPECT_EQ(read_text(file("lesson.json")), "{damaged");
    }

    fs::remove_all(file(c.blocked));
    ASSERT_TRUE(store.settle_swap(id));
    auto settled = folder_files(folder());
    if (c.stands) {
      EXPECT_EQ(settled, (std::map<std::string, std::string>{{"lesson.json", doc(id, "new")},
                                                             {"lesson.prev.json", doc(id, "two")}}));
    } else {
      // The temporary file stays while current does not open.
      if (c.restore) settled.erase("lesson.json.tmp");
      EXPECT_EQ(settled, before);
    }
  }
}

// Where no thread can start, a save, an open and a restore do their passes
// on the caller's thread, and the save lock stays usable.
TEST_F(LessonStoreTest, SavesAndOpensWhereNoThreadCanStart) {
  ASSERT_TRUE(store.save(id, doc(id, "one")));
  int code = vellora::test::run_where_no_thread_starts([&] {
    if (!store.save(id, doc(id, "two"))) return 1;
    if (!store.save(id, doc(id, "three"))) return 2;
    auto opened = store.open(id);
    if (!opened || opened->json.find("three") == std::string::npos || opened->checksum_sha256.size() != 64) return 3;
    if (!store.restore_previous(id)) return 4;
    return 0;
  });
  if (code == vellora::test::kThreadsNotStopped) GTEST_SKIP() << "threads still start under the address-space cap";
  ASSERT_EQ(code, 0) << (code == vellora::test::kBodyThrew ? "an exception left the store" : "a call failed");
  EXPECT_NE(read_text(file("lesson.json")).find("two"), std::string::npos);
  EXPECT_EQ(read_text(file("lesson.prev.json")), doc(id, "three"));
}
