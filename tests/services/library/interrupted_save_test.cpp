// A save or restore cut off at each point of its swap, as the files and the
// index stand after a kill there, and what start-up makes of them; and the
// saving mark's flush to the device before any file moves.
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "services/index_db/lessons.h"
#include "services/index_db/settings.h"
#include "services/library/library.h"
#include "services/state/startup_repairs.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

const std::string kId = "les_1";

std::string doc(const std::string& title) {
  return R"({"schemaVersion":2,"id":")" + kId + R"(","title":")" + title + R"(","pages":[{"id":"p","strokes":[]}]})";
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) out[entry.path().filename().string()] = read_text(entry.path());
  }
  return out;
}

// One data folder with its index, its store and its library.
struct Library {
  vellora::test::TempDir data;
  IndexDb db = index_open(data / "index.sqlite").value();
  AssetStore assets{Config{}};
  LessonStore store{data.path(), assets, Config{}};
  LibraryService library{store};
  fs::path folder() const { return data / ("lessons/" + kId); }
  fs::path file(const std::string& name) const { return folder() / name; }
};

}  // namespace

// Each row stands for a kill at one point of a save of "three" over current
// "two" and previous "one" (or of a restore, or of a first save), with the
// saving mark set when the kill came after the mark was written. Start-up
// leaves current one of the last two complete saves and previous the one
// before it, never current itself, and no ".undo" file; the temporary file
// goes once current opens.
TEST(InterruptedSave, StartUpSettlesEveryKillPoint) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string point;
    bool marked;
    std::function<void(const Library&)> cut;  // from the folder the saves left
    Files after;
    std::optional<std::string> row;  // the row's title after start-up
  };
  auto link_as = [](const fs::path& from, const fs::path& to) {
    fs::remove(to);
    fs::create_hard_link(from, to);
  };
  auto copy_as = [](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  };
  // The steps of a save's swap up to the one before its last rename.
  auto swapped_but_last = [&](const Library& l) {
    write_text(l.file("lesson.json.tmp"), doc("three"));
    link_as(l.file("lesson.prev.json"), l.file("lesson.prev.json.undo"));
    link_as(l.file("lesson.json"), l.file("lesson.json.undo"));
    link_as(l.file("lesson.json"), l.file("lesson.prev.json"));
  };
  const Files before = {{"lesson.json", doc("two")}, {"lesson.prev.json", doc("one")}};
  const Files after_save = {{"lesson.json", doc("three")}, {"lesson.prev.json", doc("two")}};
  const std::vector<Case> cases = {
      {"temporary file written, not yet marked", false,
       [](const Library& l) { write_text(l.file("lesson.json.tmp"), doc("three")); }, before, "two"},
      {"temporary file cut short", false,
       [](const Library& l) { write_text(l.file("lesson.json.tmp"), doc("three").substr(0, 20)); }, before, "two"},
      {"marked, nothing moved", true, [](const Library& l) { write_text(l.file("lesson.json.tmp"), doc("three")); },
       before, "two"},
      {"previous kept", true,
       [&](const Library& l) {
         write_text(l.file("lesson.json.tmp"), doc("three"));
         link_as(l.file("lesson.prev.json"), l.file("lesson.prev.json.undo"));
       },
       before, "two"},
      {"current linked as previous", true, swapped_but_last, before, "two"},
      {"current linked as previous, neither the temporary file nor current's link left", true,
       [&](const Library& l) {
         link_as(l.file("lesson.prev.json"), l.file("lesson.prev.json.undo"));
         link_as(l.file("lesson.json"), l.file("lesson.prev.json"));
       },
       before, "two"},
      {"current copied as previous where links are refused", true,
       [&](const Library& l) {
         write_text(l.file("lesson.json.tmp"), doc("three"));
         copy_as(l.file("lesson.prev.json"), l.file("lesson.prev.json.undo"));
         copy_as(l.file("lesson.json"), l.file("lesson.json.undo"));
         copy_as(l.file("lesson.json"), l.file("lesson.prev.json"));
       },
       before, "two"},
      {"new current in place, row not written", true,
       [&](const Library& l) {
         swapped_but_last(l);
         fs::rename(l.file("lesson.json.tmp"), l.file("lesson.json"));
       },
       after_save, "three"},
      {"row written, links not yet dropped", false,
       [&](const Library& l) {
         swapped_but_last(l);
         fs::rename(l.file("lesson.json.tmp"), l.file("lesson.json"));
       },
       after_save, std::nullopt},
      {"rollback cut after putting current back, before previous", true,
       [&](const Library& l) {
         swapped_but_last(l);
         fs::rename(l.file("lesson.json.undo"), l.file("lesson.json"));
       },
       before, "two"},
      {"rollback cut after moving the new current away", true,
       [&](const Library& l) {
         swapped_but_last(l);
         fs::remove(l.file("lesson.json"));
       },
       before, "two"},
      {"restore, current linked as previous", true,
       [&](const Library& l) {
         write_text(l.file("lesson.json.tmp"), doc("one"));
         link_as(l.file("lesson.json"), l.file("lesson.json.undo"));
         link_as(l.file("lesson.prev.json"), l.file("lesson.prev.json.undo"));
         link_as(l.file("lesson.json"), l.file("lesson.prev.json"));
       },
       before, "two"},
      {"restore over a damaged current, current set aside",
       true,
       [&](const Library& l) {
         write_text(l.file("lesson.json"), "{damaged");
         write_text(l.file("lesson.corrupt.json"), "{set aside before");
         write_text(l.file("lesson.json.tmp"), doc("one"));
         link_as(l.file("lesson.json"), l.file("lesson.json.undo"));
         link_as(l.file("lesson.corrupt.json"), l.file("lesson.corrupt.json.undo"));
         fs::rename(l.file("lesson.json"), l.file("lesson.corrupt.json"));
       },
       // The temporary file stays while current does not open.
       {{"lesson.json", "{damaged"},
        {"lesson.prev.json", doc("one")},
        {"lesson.corrupt.json", "{set aside before"},
        {"lesson.json.tmp", doc("one")}},
       "two"},
      {"first save, before its rename",
       true,
       [](const Library& l) {
         fs::remove_all(l.folder());
         write_text(l.file("lesson.json.tmp"), doc("first"));
       },
       {{"lesson.json", doc("first")}},
       "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    Library l;
    ASSERT_TRUE(l.library.save(l.db, kId, doc("one"), std::nullopt, 1));
    ASSERT_TRUE(l.library.save(l.db, kId, doc("two"), std::nullopt, 2));
    c.cut(l);
    if (c.marked) {
      ASSERT_TRUE(kv_set(l.db, "library.saving." + kId, "1", 3));
    }

    auto held = DataFolderLock::take(l.data.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    repair_lessons(*held, l.library, l.db, 4);
    EXPECT_EQ(folder_files(l.folder()), c.after);
    EXPECT_FALSE(kv_get(l.db, "library.saving." + kId).value());
    if (c.row) {
      EXPECT_EQ(index_get_lesson(l.db, kId).value().value().title, *c.row);
    }
    // The previous save is a file of its own.
    struct stat current {};
    struct stat previous {};
    if (::stat(l.file("lesson.json").c_str(), &current) == 0 &&
        ::stat(l.file("lesson.prev.json").c_str(), &previous) == 0) {
      EXPECT_NE(current.st_ino, previous.st_ino);
    }
  }
}

namespace {

// A file of the counting VFS below: the default VFS's file follows it.
struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
};

sqlite3_file* inner(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file)->real; }

template <auto Method, typename... Args>
auto forward(sqlite3_file* file, Args... args) {
  return (inner(file)->pMethods->*Method)(inner(file), args...);
}

// Counts the flushes SQLite asks of write-ahead logs, standing in front of
// the default VFS for as long as it lives.
class WalSyncCounter {
 public:
  WalSyncCounter() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "wal-sync-counter";
    vfs_.szOsFile = static_cast<int>(sizeof(CountedFile)) + real_->szOsFile;
    vfs_.pNext = nullptr;
    vfs_.xOpen = &open;
    methods_ = sqlite3_io_methods{
        3,
        &forward<&sqlite3_io_methods::xClose>,
        &forward<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>,
        &forward<&sqlite3_io_methods::xWrite, const void*, int, sqlite3_int64>,
        &forward<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
        &sync,
        &forward<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
        &forward<&sqlite3_io_methods::xLock, int>,
        &forward<&sqlite3_io_methods::xUnlock, int>,
        &forward<&sqlite3_io_methods::xCheckReservedLock, int*>,
        &forward<&sqlite3_io_methods::xFileControl, int, void*>,
        &forward<&sqlite3_io_methods::xSectorSize>,
        &forward<&sqlite3_io_methods::xDeviceCharacteristics>,
        &forward<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>,
        &forward<&sqlite3_io_methods::xShmLock, int, int, int>,
        &forward<&sqlite3_io_methods::xShmBarrier>,
        &forward<&sqlite3_io_methods::xShmUnmap, int>,
        &forward<&sqlite3_io_methods::xFetch, sqlite3_int64, int, void**>,
        &forward<&sqlite3_io_methods::xUnfetch, sqlite3_int64, void*>,
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~WalSyncCounter() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  WalSyncCounter(const WalSyncCounter&) = delete;
  WalSyncCounter& operator=(const WalSyncCounter&) = delete;

  static int syncs() { return syncs_; }

 private:
  static int sync(sqlite3_file* file, int flags) {
    if (reinterpret_cast<CountedFile*>(file)->wal) ++syncs_;
    return forward<&sqlite3_io_methods::xSync, int>(file, flags);
  }
  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = reinterpret_cast<CountedFile*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->wal = (flags & SQLITE_OPEN_WAL) != 0;
    int rc = real_->xOpen(real_, name, f->real, flags, out_flags);
    f->base.pMethods = f->real->pMethods ? &methods_ : nullptr;
    return rc;
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline sqlite3_io_methods methods_{};
  static inline int syncs_ = 0;
};

}  // namespace

// The connection runs at synchronous NORMAL, where a commit reaches the
// write-ahead log but not the device. The saving mark is committed at FULL,
// so by the time the save's files move its log has been flushed; the
// connection is back at NORMAL afterwards.
TEST(InterruptedSave, TheSavingMarkIsFlushedBeforeAnyFileMoves) {
  WalSyncCounter counter;
  Library l;
  ASSERT_TRUE(l.library.save(l.db, kId, doc("one"), std::nullopt, 1));
  int flushed = -1, start = 0;
  std::optional<std::string> mark;
  l.library.set_swap_fault_for_tests([&] {
    flushed = WalSyncCounter::syncs() - start;
    mark = kv_get(l.db, "library.saving." + kId).value();
  });
  start = WalSyncCounter::syncs();
  ASSERT_TRUE(l.library.save(l.db, kId, doc("two"), std::nullopt, 2));
  EXPECT_EQ(mark, "1");
  EXPECT_GE(flushed, 1);

  auto level = l.db.prepare("PRAGMA synchronous");
  ASSERT_TRUE(level);
  ASSERT_TRUE(level->step().value());
  EXPECT_EQ(level->integer(0).value(), 1) << "NORMAL";
}
