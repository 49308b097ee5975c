// An export killed midway leaves its unfinished package beside the target,
// readable by the teacher alone; the next export to the same name takes
// away exactly such packages, and leaves every file that only looks like
// one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/crash_child.h"
#include "support/temp_dir.h"
#include "support/unfinished_backup.h"
#include "util/new_file.h"

using namespace vellora;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

void save_lessons(const fs::path& data, int count) {
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core);
  for (int i = 0; i < count; ++i) {
    std::string id = "les_" + std::to_string(i);
    json doc = {{"schemaVersion", 2},
                {"id", id},
                {"title", "Bài " + std::to_string(i)},
                {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}}}}};
    auto reply = (*core)->invoke_and_wait({"lesson_save", json{{"id", id}, {"json", doc.dump()}}.dump(), {}});
    ASSERT_EQ(reply.kind, IpcReply::Kind::Json) << reply.body;
  }
}

// Runs an export in a child process; whether a signal ended it.
bool export_in_child(const fs::path& data, const fs::path& target, bool killed) {
  std::vector<std::string> args = {"export", data.string(), target.string()};
  if (killed) args.push_back("kill");
  auto child = test::spawn_crash_child(args);
  std::string out;
  char c;
  while (read(child.out, &c, 1) == 1) out.push_back(c);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!killed) {
    EXPECT_EQ(out, "exported\n");
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

TEST(UnfinishedBackups, KilledExportsLeaveTheirsAndTheNextExportTakesOnlyThose) {
  test::TempDir dir;
  const fs::path data = dir / "data", out = dir / "Tài liệu", elsewhere = dir / "khác";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  save_lessons(data, 3);
  const fs::path target = out / "Lớp 5A.vellorabackup";
  const std::string stem = "Lớp 5A (chưa xong) ", suffix = ".vellorabackup.tmp";

  // Each export killed midway leaves its package, and each export takes
  // away what the one before left.
  std::vector<fs::path> left;
  for (int kill = 0; kill < 3; ++kill) {
    ASSERT_TRUE(export_in_child(data, target, true));
    auto now = test::unfinished_backups(target);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(mode_of(now[0]), 0600u);
    if (!left.empty()) {
      EXPECT_NE(now[0], left[0]);
    }
    left = now;
  }
  EXPECT_FALSE(fs::exists(target));
  // Two more, as a version that never took them away left them.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(NewFile::create(out, stem, suffix, 0644));
  const auto killed = test::unfinished_backups(target);

  // What only looks like an unfinished package of this name, and stays.
  const auto plain = [&](const std::string& name) { test::write_text(out / name, "giữ"); };
  plain("Lớp 5B (chưa xong) abcdef" + suffix);
  plain(stem + "abcde" + suffix);
  plain(stem + "abcdefg" + suffix);
  plain(stem + "abc-ef" + suffix);
  plain(stem + "abcdef.vellorabackup");
  plain(stem + "abcdef" + suffix + ".bak");
  plain("Lớp 5A.vellorabackup.tmp");
  plain("Lớp 5A (chưa xong).vellorabackup.tmp");
  test::write_text(out / "sub" / (stem + "abcdef" + suffix), "giữ");
  test::write_text(elsewhere / "của tôi.txt", "giữ");
  fs::create_symlink(elsewhere / "của tôi.txt", out / (stem + "linked" + suffix));
  fs::create_symlink(elsewhere / "không có", out / (stem + "dangle" + suffix));
  fs::create_directory(out / (stem + "folder" + suffix));
  ASSERT_EQ(::mkfifo((out / (stem + "fifo00" + suffix)).c_str(), 0600), 0);
  // One another export, in another process, is still writing.
  const fs::path held_path = out / (stem + "inwork" + suffix);
  test::write_text(held_path, "đang ghi");
  int held = ::open(held_path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Another account's, which only root can make here (CI runs as root);
  // the row is left out otherwise.
  const fs::path theirs = out / (stem + "theirs" + suffix);
  test::write_text(theirs, "của người khác");
  const bool other_owner = ::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0;
  if (!other_owner) fs::remove(theirs);

  auto before = names_in(out);
  ASSERT_FALSE(export_in_child(data, target, false));
  ::close(held);

  auto want = before;
  for (const auto& path : killed) want.erase(path.filename().string());
  want.insert(target.filename().string());
  EXPECT_EQ(names_in(out), want);
  EXPECT_EQ(test::read_text(elsewhere / "của tôi.txt"), "giữ");
  EXPECT_TRUE(fs::exists(out / "sub" / (stem + "abcdef" + suffix)));
  // The finished package has the mode of any file the teacher makes.
  mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(mode_of(target), 0666u & ~mask);
}
