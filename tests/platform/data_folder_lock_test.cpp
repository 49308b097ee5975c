#include "platform/data_folder_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "support/temp_dir.h"

extern char** environ;

using namespace vellora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The lock belongs to the folder, not to the way it is named: a path through
// a link, with "..", or with a trailing slash meets the same holder.
TEST(DataFolderLock, OneHolderPerFolderWhateverItsPath) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(data, dir / "linked");
  const std::vector<fs::path> same = {data, dir / "linked", dir / "other/../data", fs::path(data.string() + "/")};

  std::optional<DataFolderLock> held;
  {
    auto first = DataFolderLock::take(data, 0ms);
    ASSERT_TRUE(first) << first.error().message;
    held.emplace(std::move(*first));
  }
  for (const auto& path : same) {
    EXPECT_TRUE(DataFolderLock::is_held(path)) << path;
    auto second = DataFolderLock::take(path, 0ms);
    ASSERT_FALSE(second) << path;
    EXPECT_EQ(second.error().code, ErrorCode::Busy) << path;
    EXPECT_TRUE(second.error().retryable);
    EXPECT_EQ(second.error().message, "Thư mục dữ liệu " + path.string() +
                                          " đang được một chương trình Vellora khác sử dụng. Hãy đóng chương trình đó "
                                          "rồi thử lại.");
  }
  EXPECT_FALSE(DataFolderLock::is_held(dir / "other"));
  EXPECT_TRUE(DataFolderLock::take(dir / "other", 0ms));

  held.reset();
  for (const auto& path : same) {
    EXPECT_FALSE(DataFolderLock::is_held(path)) << path;
    EXPECT_TRUE(DataFolderLock::take(path, 0ms)) << path;
  }
}

TEST(DataFolderLock, AFolderThatIsNotThereIsAnErrorOfItsOwn) {
  test::TempDir dir;
  auto missing = DataFolderLock::take(dir / "missing", 0ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_FALSE(DataFolderLock::is_held(dir / "missing"));
}

// A child started while the folder is held (an AI tool, a converter, an
// installer) may outlive the process: it must not keep the folder.
TEST(DataFolderLock, ChildProcessesNeverHoldIt) {
  test::TempDir dir;
  auto lock = std::make_optional(DataFolderLock::take(dir.path(), 0ms));
  ASSERT_TRUE(*lock);

  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  std::vector<std::string> args = {"/bin/sh", "-c", "read line"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  lock.reset();
  // The child still runs: it waits for a line that has not been written.
  EXPECT_FALSE(DataFolderLock::is_held(dir.path()));
  EXPECT_TRUE(DataFolderLock::take(dir.path(), 0ms));

  ::close(input[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
}

namespace {

// The folder "x" held by the name "cur", a link to it; "y" beside them.
struct LinkedDataFolder : ::testing::Test {
  test::TempDir dir;
  std::optional<DataFolderLock> lock;

  void SetUp() override {
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    fs::create_directory_symlink(dir / "x", dir / "cur");
    auto taken = DataFolderLock::take(dir / "cur", 0ms);
    ASSERT_TRUE(taken) << taken.error().message;
    lock.emplace(std::move(*taken));
  }
};

}  // namespace

// The holder's name for the folder may come to lead elsewhere while it holds
// it; the check tells, whatever way the name was changed, and says nothing
// once the name leads back.
TEST_F(LinkedDataFolder, TheCheckTellsWhenTheNameNoLongerLeadsToTheHeldFolder) {
  auto repoint = [&](const fs::path& target) {
    fs::remove(dir / "cur");
    fs::create_directory_symlink(target, dir / "cur");
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool same;
  };
  const Step steps[] = {
      {"as taken", [] {}, true},
      {"link pointed at another folder", [&] { repoint(dir / "y"); }, false},
      {"link pointed back", [&] { repoint(dir / "x"); }, true},
      {"folder moved aside", [&] { fs::rename(dir / "x", dir / "x.old"); }, false},
      {"another folder made in its place", [&] { fs::create_directory(dir / "x"); }, false},
      {"folder moved back",
       [&] {
         fs::remove(dir / "x");
         fs::rename(dir / "x.old", dir / "x");
       },
       true},
  };
  for (const auto& step : steps) {
    step.change();
    auto checked = lock->check_still_at(dir / "cur");
    EXPECT_EQ(checked.has_value(), step.same) << step.what;
    if (checked) continue;
    EXPECT_EQ(checked.error().code, ErrorCode::Io) << step.what;
    EXPECT_FALSE(checked.error().retryable) << step.what;
    EXPECT_EQ(checked.error().message, "Thư mục dữ liệu " + (dir / "cur").string() +
                                           " đã bị di chuyển hoặc bị thay thế trong lúc Vellora đang chạy. Hãy đóng "
                                           "rồi mở lại Vellora.")
        << step.what;
  }
}

// The path through the lock's descriptor leads to the folder held whatever
// its name comes to lead to, for this process and for a program it runs.
TEST_F(LinkedDataFolder, TheHeldPathLeadsToTheHeldFolderWhateverTheName) {
  const fs::path held = lock->held_path(dir / "cur");
  ASSERT_NE(held, dir / "cur") << "no /proc here";

  fs::remove(dir / "cur");
  fs::create_directory_symlink(dir / "y", dir / "cur");
  test::write_text(held / "after-link.txt", "x");
  fs::rename(dir / "x", dir / "x.old");
  fs::create_directory(dir / "x");
  test::write_text(held / "after-move.txt", "x");
  EXPECT_TRUE(fs::exists(dir / "x.old/after-link.txt"));
  EXPECT_TRUE(fs::exists(dir / "x.old/after-move.txt"));
  EXPECT_TRUE(fs::is_empty(dir / "y"));
  EXPECT_TRUE(fs::is_empty(dir / "x"));
  // A child started by this process reads through it as well.
  const std::string command = "cat '" + (held / "after-move.txt").string() + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}
