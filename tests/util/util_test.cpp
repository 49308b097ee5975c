#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/breakable_mutex.h"
#include "util/new_file.h"
#include "util/panic.h"
#include "util/random.h"
#include "util/read_file.h"
#include "util/strict_json.h"
#include "util/text.h"

using namespace vellora;
using vellora::test::TempDir;

TEST(Text, CodePointsAndWhiteSpace) {
  EXPECT_EQ(code_point_count("Đại số"), 6u);
  EXPECT_EQ(code_point_prefix("Đại số", 3), "Đại");
  EXPECT_EQ(code_point_prefix("ab", 10), "ab");
  // U+3000 ideographic space and U+00A0 no-break space are White_Space.
  EXPECT_EQ(trim_white_space("\u3000 \u00a0 Bài 1\t\n"), "Bài 1");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_EQ(ascii_slug("lesson save\"ệ_-9", 48), "lessonsave_-9");
  EXPECT_EQ(ascii_slug(std::string(60, 'a'), 48), std::string(48, 'a'));
}

TEST(Text, LossyDecodingReplacesEachIllFormedPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"Bài 1", "Bài 1"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      // A truncated three-byte sequence is one maximal subpart, one U+FFFD.
      {"x\xe1\xbby", "x\uFFFDy"},
      // An overlong form and a surrogate are refused byte by byte.
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"end\xf0\x9f\x98", "end\uFFFD"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utf8_lossy(bytes), text);
}

TEST(Text, ComposesLettersWithTheirSeparateMarks) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ho\u0301a ho\u0323c", "Hóa học"},
      // Two marks, in either order.
      {"Vie\u0323\u0302t", "Việt"},
      {"Vie\u0302\u0323t", "Việt"},
      {"x\u0301", "x\u0301"},  // no composed letter exists
      {"Hóa học", "Hóa học"},
      // Invalid bytes stay as they are, around and between what is composed.
      {"\xff"
       "o\u0301\xe1\xbb"
       "a\u0300",
       "\xff"
       "ó\xe1\xbb"
       "à"},
  };
  for (const auto& [text, composed] : cases) {
    EXPECT_EQ(to_nfc(text), composed) << text;
    EXPECT_EQ(is_nfc(text), text == composed) << text;
  }
}

TEST(Random, HexIsLowercaseAndFresh) {
  auto a = random_hex(24);
  auto b = random_hex(24);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(StrictJson, DuplicateKeysAndLines) {
  EXPECT_TRUE(read_json(R"({"a":1,"a":2})"));
  auto dup = read_json("{\n\"a\": {\"b\":1},\n\"c\":2,\n\"a\":3}", DuplicateKeys::Refuse);
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().reason.find("duplicate field `a`"), std::string::npos);
  EXPECT_EQ(dup.error().line, 4u);
  // The same key in two different objects is no duplicate.
  EXPECT_TRUE(read_json(R"({"a":{"x":1},"b":{"x":2}})", DuplicateKeys::Refuse));
  auto broken = read_json("{\n\n  \"a\": tru }");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().line, 3u);
  auto ordered = read_ordered_json(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");
}

TEST(ReadFile, CappedReadsJudgeTheSizeOnDiskFirst) {
  TempDir dir;
  const AppError too_large = app_error_new(ErrorCode::TooLarge, "too large");
  std::filesystem::path at_cap = dir / "at_cap", huge = dir / "huge";
  { std::ofstream(at_cap) << "12345"; }
  EXPECT_EQ(*read_file_capped(at_cap, 5, too_large), "12345");
  EXPECT_EQ(read_file_capped(at_cap, 4, too_large).error(), too_large);
  // Sparse: a reader that did not measure first would try to hold a terabyte.
  { std::ofstream touch(huge); }
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 40);
  EXPECT_EQ(read_file_capped(huge, 100, too_large).error(), too_large);
  EXPECT_EQ(read_file_capped(dir / "missing", 100, too_large).error().code, ErrorCode::NotFound);
}

// The cap holds for a file that has more bytes than its size said when it
// was opened, as one still being written does. A file of /proc is such a
// file: it says 0 bytes, and here holds a child's command line of 10,000
// bytes and more.
TEST(ReadFile, CappedReadsJudgeTheBytesReadToo) {
  const AppError too_large = app_error_new(ErrorCode::TooLarge, "too large");
  const std::string argument(10000, 'x');
  int exec_done[2], held[2];
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe(held), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // It waits on its input until the test is done with it.
    ::dup2(held[0], 0);
    ::close(held[1]);
    ::execl("/bin/sh", "sh", "-c", "read line", "sh", argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_done[1]);
  ::close(held[0]);
  char byte = 0;
  while (::read(exec_done[0], &byte, 1) > 0) {
  }  // closed by the child's exec: its command line is the shell's now
  ::close(exec_done[0]);
  const std::string command_line = "/proc/" + std::to_string(child) + "/cmdline";
  auto capped = read_file_capped(command_line, 5000, too_large);
  auto whole = read_file_capped(command_line, 20000, too_large);
  ::close(held[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(capped) << capped->size() << " bytes";
  EXPECT_EQ(capped.error(), too_large);
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->find(argument), std::string::npos);
}

TEST(AtomicFile, ReplacesTargetAndNamesTempFile) {
  TempDir dir;
  auto target = dir / "a/b/lesson.prev.json";
  ASSERT_TRUE(write_file_atomic(target, "one"));
  ASSERT_TRUE(write_file_atomic(target, "two"));
  EXPECT_EQ(test::read_text(target), "two");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a/b"), {}), 1);
  EXPECT_EQ(atomic_temp_path(dir / "manifest").filename(), "manifest.bin.tmp");
  EXPECT_EQ(atomic_temp_path(dir / "lesson.json").filename(), "lesson.json.tmp");
}

TEST(AtomicFile, FailuresLeaveTheTargetAlone) {
  TempDir dir;
  auto root = write_file_atomic("/", "x");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().code, ErrorCode::Io);
  EXPECT_EQ(root.error().message, "Đường dẫn lưu không hợp lệ");

  // A folder where the file must go holds no file to replace: refused by
  // its name, for good, and nothing is left beside it.
  auto target = dir / "lesson.json";
  std::filesystem::create_directories(target / "kept");
  auto blocked = write_file_atomic(target, "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ErrorCode::Input);
  EXPECT_FALSE(blocked.error().retryable);
  EXPECT_EQ(std::get<std::string>(blocked.error().detail.at("name")), "lesson.json");
  EXPECT_EQ(std::get<std::string>(blocked.error().detail.at("kind")), "IsADirectory");
  EXPECT_TRUE(std::filesystem::is_directory(target / "kept"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Nothing that stands beside the target, at the name a temporary file once
// had or under one a killed writer left, is opened or followed: a FIFO
// there never holds the write, a link there never takes its bytes. What
// killed writers left as files is taken away, whatever they were writing;
// what is not a file of theirs stays.
TEST(AtomicFile, NothingBesideTheTargetIsOpenedOrFollowed) {
  TempDir dir;
  auto target = dir / "data/feedback_queue.json";
  test::write_text(dir / "outside.txt", "the teacher's");
  std::filesystem::create_directories(target.parent_path());
  ASSERT_EQ(::mkfifo((target.string() + ".tmp").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "outside.txt", target.string() + ".Ab12Cd.tmp");
  std::filesystem::create_symlink(dir / "gone", target.string() + ".zz99ZZ.tmp");
  test::write_text(target.string() + ".Xy34Wv.tmp", "a killed writer's");
  test::write_text(dir / "data/other.json.Xy34Wv.tmp", "another target's");
  for (const char* bytes : {"one", "two"}) {
    ASSERT_TRUE(write_file_atomic(target, bytes)) << bytes;
    EXPECT_EQ(test::read_text(target), bytes);
  }
  EXPECT_EQ(test::read_text(dir / "outside.txt"), "the teacher's");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "gone")));
  EXPECT_EQ(std::filesystem::symlink_status(target.string() + ".tmp").type(), std::filesystem::file_type::fifo);
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".Xy34Wv.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data/other.json.Xy34Wv.tmp"));

  // What stands at the target itself is replaced, never opened: a FIFO, a
  // link to the teacher's file.
  for (const char* kind : {"fifo", "link"}) {
    std::filesystem::remove(target);
    if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    else std::filesystem::create_symlink(dir / "outside.txt", target);
    ASSERT_TRUE(write_file_atomic(target, kind)) << kind;
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), std::filesystem::file_type::regular) << kind;
    EXPECT_EQ(test::read_text(target), kind);
  }
  EXPECT_EQ(test::read_text(dir / "outside.txt"), "the teacher's");
}

namespace {

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A process of its own that runs `work` and ends with its answer.
pid_t forked(const std::function<bool()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  return pid;
}

bool ended_well(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// In Vellora's own folders a killed writer's temporary file goes at the
// first write into its folder, whatever it was writing; in a place the
// teacher picked, only what was written for the same target. The folder is
// looked through once in a process, not at every write: what appears in it
// later is left for the next process.
TEST(AtomicFile, KilledWritersLeftoversGoOnceAtTheFirstWriteIntoTheirFolder) {
  TempDir dir;
  struct Case {
    const char* what;
    bool picked;
    std::set<std::string> kept;
  } cases[] = {
      {"own folder",
       false,
       {"notes.tmp", "x.AbC12.tmp", "x.AbC-12.tmp", ".AbC123.tmp", "a.png.AbC123.bak", "dir.Qw12Er.tmp", "b.png"}},
      {"picked place",
       true,
       {"notes.tmp", "x.AbC12.tmp", "x.AbC-12.tmp", ".AbC123.tmp", "a.png.AbC123.bak", "dir.Qw12Er.tmp", "b.png",
        "a.png.AbC123.tmp", "lesson.json.Zz99Yy.tmp"}},
  };
  for (const auto& c : cases) {
    auto folder = dir / c.what;
    std::filesystem::create_directories(folder / "dir.Qw12Er.tmp");
    for (const char* name : {"a.png.AbC123.tmp", "lesson.json.Zz99Yy.tmp", "b.png.Xy34Wv.tmp", "notes.tmp",
                             "x.AbC12.tmp", "x.AbC-12.tmp", ".AbC123.tmp", "a.png.AbC123.bak"})
      test::write_text(folder / name, "left");
    auto target = folder / "b.png";
    auto write = [&](std::string_view bytes) {
      return c.picked ? write_file_atomic_fresh_temp(target, bytes) : write_file_atomic(target, bytes);
    };
    ASSERT_TRUE(write("one")) << c.what;
    EXPECT_EQ(names_in(folder), c.kept) << c.what;

    // Left after the first write: only a process that has ended leaves one.
    test::write_text(folder / "b.png.Later1.tmp", "left later");
    ASSERT_TRUE(write("two")) << c.what;
    EXPECT_EQ(test::read_text(target), "two") << c.what;
    EXPECT_TRUE(std::filesystem::exists(folder / "b.png.Later1.tmp")) << c.what;
  }
}

// The sweep keeps a temporary file that a writer in another live process
// holds locked, and each writer holds its own locked until its rename: a
// write in one process never takes away the file another is still writing.
TEST(AtomicFile, AFileAnotherLiveProcessHoldsLockedIsKept) {
  TempDir dir;
  auto folder = dir / "assets";
  std::filesystem::create_directories(folder);

  // A file of a leftover's name, held locked by a second process.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const auto held = folder / "a.png.AbC123.tmp";
  test::write_text(held, "being written");
  test::write_text(folder / "c.png.Zz99Yy.tmp", "a killed writer's");
  pid_t holder = forked([&] {
    int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 'r', wait = 0;
    bool ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::write(ready[1], &byte, 1) == 1;
    return ::read(done[0], &wait, 1) >= 0 && ok;
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_TRUE(write_file_atomic(folder / "b.png", "b"));
  EXPECT_EQ(test::read_text(held), "being written");
  EXPECT_FALSE(std::filesystem::exists(folder / "c.png.Zz99Yy.tmp"));
  ASSERT_EQ(::write(done[1], "g", 1), 1);
  EXPECT_TRUE(ended_well(holder));

  // A write in a second process, stopped between its flush and its rename
  // while this one makes its first write into the same folder.
  auto other = dir / "lessons";
  pid_t writer = forked([&] {
    return bool(write_file_atomic(other / "lesson.prev.json", "the other process's", [&]() -> Status {
      char go = 'w', wait = 0;
      if (::write(ready[1], &go, 1) != 1 || ::read(done[0], &wait, 1) != 1) return fail(error_from_errno(EIO));
      return {};
    }));
  });
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_TRUE(write_file_atomic(other / "lesson.json", "this process's"));
  ASSERT_EQ(::write(done[1], "g", 1), 1);
  EXPECT_TRUE(ended_well(writer));
  EXPECT_EQ(test::read_text(other / "lesson.prev.json"), "the other process's");
  EXPECT_EQ(names_in(other), (std::set<std::string>{"lesson.json", "lesson.prev.json"}));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// A process that starts while another writes sweeps the folder the other is
// writing in. However the two fall, the live writer's file is never taken:
// between its creation and its lock the file is unheld, and a sweep that
// comes in there must not make the write fail or land elsewhere. The sweep
// runs here without pause, as many processes starting one after another
// would run it.
TEST(AtomicFile, ASweepInAnotherProcessNeverTakesAFileBeingWritten) {
  TempDir dir;
  auto folder = dir / "assets";
  std::filesystem::create_directories(folder);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  pid_t sweeper = forked([&] {
    ::close(stop[1]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    while (::read(stop[0], &byte, 1) < 0 && errno == EAGAIN) remove_new_file_leftovers_of_any_stem(folder, ".tmp");
    return true;
  });
  ::close(stop[0]);
  int failed = 0;
  std::string first_failure;
  for (int k = 0; k < 1000 && failed == 0; ++k) {
    const std::string bytes = "write " + std::to_string(k);
    auto target = folder / ("p" + std::to_string(k % 3) + ".png");
    if (auto st = write_file_atomic(target, bytes); !st) {
      ++failed;
      first_failure = "write " + std::to_string(k) + ": " + st.error().message;
    } else if (test::read_text(target) != bytes) {
      ++failed;
      first_failure = "write " + std::to_string(k) + ": other bytes at " + target.filename().string();
    }
  }
  ::close(stop[1]);
  EXPECT_TRUE(ended_well(sweeper));
  EXPECT_EQ(failed, 0) << first_failure;
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"p0.png", "p1.png", "p2.png"}));
}

TEST(NewFile, NamesAreTheStemSixRandomLettersOrDigitsAndTheSuffix) {
  TempDir dir;
  auto a = NewFile::create(dir.path(), "bài.pdf.", ".tmp", 0600);
  auto b = NewFile::create(dir.path(), "bài.pdf.", ".tmp", 0600);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  for (const auto* file : {&*a, &*b}) {
    std::string name = file->path().filename().string();
    EXPECT_TRUE(is_new_file_name(name, "bài.pdf.", ".tmp")) << name;
    EXPECT_EQ(file->path().parent_path(), dir.path());
  }
  const std::pair<std::string_view, bool> names[] = {
      {".write-check-AbC123", true},   {".write-check-zz09ZZ", true},  {".write-check-AbC12", false},
      {".write-check-AbC1234", false}, {".write-check-AbC-12", false}, {".write-check-AbC1\xc3\xa1", false},
      {"write-check-AbC123", false},
  };
  for (const auto& [name, ours] : names) EXPECT_EQ(is_new_file_name(name, ".write-check-", ""), ours) << name;
  // Of any stem that ends in its dot.
  const std::pair<std::string_view, bool> any_stem[] = {
      {"a.png.AbC123.tmp", true}, {"x.AbC123.tmp", true},      {"lesson.json.zz09ZZ.tmp", true},
      {".AbC123.tmp", false},     {"xAbC123.tmp", false},      {"x.AbC12.tmp", false},
      {"x.AbC-12.tmp", false},    {"x.AbC123.tmp.bak", false}, {"x.AbC123", false},
  };
  for (const auto& [name, ours] : any_stem) EXPECT_EQ(is_new_file_name_of_any_stem(name, ".tmp"), ours) << name;

  // A name the teacher chose long enough to fill a folder entry: the stem
  // is cut, between characters, and the file is still made.
  std::string long_stem;
  while (long_stem.size() < 300) long_stem += "ắ";
  auto cut = NewFile::create(dir.path(), long_stem + ".", ".tmp", 0600);
  ASSERT_TRUE(cut) << cut.error();
  std::string name = cut->path().filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(is_valid_utf8(name)) << name;
  EXPECT_TRUE(name.starts_with("ắắ") && name.ends_with(".tmp")) << name;
}

TEST(NewFile, RemovesOnlyTheFileItMade) {
  TempDir dir;
  auto mine = NewFile::create(dir.path(), "x.", ".tmp", 0600);
  ASSERT_TRUE(mine);
  mine->remove_if_ours();
  EXPECT_FALSE(std::filesystem::exists(mine->path()));

  // Moved away, and something else put under its name.
  auto moved = NewFile::create(dir.path(), "x.", ".tmp", 0600);
  ASSERT_TRUE(moved);
  std::filesystem::rename(moved->path(), dir / "elsewhere");
  test::write_text(moved->path(), "someone else's");
  moved->remove_if_ours();
  EXPECT_EQ(test::read_text(moved->path()), "someone else's");
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(BreakableMutex, PanicWhileHeldBreaksItForGood) {
  BreakableMutex<int> lock("Sổ huỷ đang bận", 0);
  {
    auto g = lock.lock();
    ASSERT_TRUE(g);
    **g = 1;
  }
  EXPECT_FALSE(lock.broken());
  std::thread t([&] {
    try {
      auto g = lock.lock();
      panic("invariant broken");
    } catch (const Panic&) {
    }
  });
  t.join();
  for (int i = 0; i < 2; ++i) {
    auto g = lock.lock();
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().code, ErrorCode::Busy);
    EXPECT_EQ(g.error().message, "Sổ huỷ đang bận");
    EXPECT_TRUE(g.error().retryable);
  }
}

TEST(BreakableMutex, ExceptionCaughtBeforeTakingTheLockDoesNotBreakIt) {
  BreakableMutex<int> lock("busy", 0);
  try {
    throw std::runtime_error("unrelated");
  } catch (...) {
    // A lock taken while an exception is being handled is not unwinding.
    auto g = lock.lock();
    ASSERT_TRUE(g);
  }
  EXPECT_FALSE(lock.broken());
}
