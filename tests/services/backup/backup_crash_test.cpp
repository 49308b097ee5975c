// A child restores a package of 24 lessons with their assets and two
// folders, and is killed: at each step of the restore's writing, and at
// random moments. After every kill the program starts again on the data
// folder, and the library shows the whole package or none of it: every
// lesson listed opens with its assets, no lesson folder is left without its
// row, and nothing staged remains.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "services/index_db/folders.h"
#include "support/crash_child.h"
#include "support/temp_dir.h"

using namespace vellora;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kLessons = 24;
constexpr int kAssetsPerLesson = 2;

using Child = test::CrashChild;

Child spawn_restore(const fs::path& data, const fs::path& package, std::vector<std::string> step) {
  std::vector<std::string> args = {"restore", data.string(), package.string()};
  args.insert(args.end(), step.begin(), step.end());
  return test::spawn_crash_child(args);
}

// One whole line from the child; empty at its end.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Waits for the child; whether a signal ended it.
bool reap(Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  return WIFSIGNALED(status);
}

json call(Core& core, const std::string& name, const json& args) {
  auto reply = core.invoke_and_wait({name, args.dump(), {}});
  EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << name << ": " << reply.body;
  return json::parse(reply.body);
}

// A library of 24 lessons in two folders, each with two pictures, exported.
fs::path make_package(const fs::path& dir) {
  auto core = Core::create(dir / "source", std::make_unique<MemorySecretStore>());
  EXPECT_TRUE(core);
  auto& state = (*core)->state();
  {
    auto guard = state.lock_library();
    EXPECT_TRUE(guard);
    EXPECT_TRUE(index_create_folder(**guard, "fld_a", std::nullopt, "Toán", 1));
    EXPECT_TRUE(index_create_folder(**guard, "fld_b", "fld_a", "Lớp 5A", 1));
  }
  for (int i = 0; i < kLessons; ++i) {
    std::string id = "les_" + std::to_string(i);
    json doc = {{"schemaVersion", 2},
                {"id", id},
                {"title", "Bài " + std::to_string(i)},
                {"pages", {{{"id", "pg_1"}, {"strokes", json::array({1, 2, 3})}}}}};
    json args = {{"id", id}, {"json", doc.dump()}};
    if (i % 3 == 1) args["folderId"] = i % 2 ? "fld_b" : "fld_a";
    call(**core, "lesson_save", args);
    for (int a = 0; a < kAssetsPerLesson; ++a) {
      std::string bytes(20000 + 1000 * a, static_cast<char>('a' + i));
      // Filler, stored as a video: the kills, not the picture check, are under test.
      EXPECT_TRUE(state.assets.put(dir / "source/lessons" / id, bytes + std::to_string(a), "mp4"));
    }
  }
  fs::path package = dir / "p.vellorabackup";
  auto guard = state.lock_library();
  EXPECT_TRUE(guard);
  auto exported = state.backup.export_backup(**guard, package, 1);
  EXPECT_TRUE(exported) << exported.error().message;
  return package;
}

// A library that held one lesson of its own before the restore.
fs::path fresh_library(const fs::path& dir) {
  fs::path data = dir / "data";
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  EXPECT_TRUE(core);
  json doc = {{"schemaVersion", 2},
              {"id", "les_own"},
              {"title", "Của tôi"},
              {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}}}}};
  call(**core, "lesson_save", {{"id", "les_own"}, {"json", doc.dump()}});
  return data;
}

// Starts the program again on the data folder; the number of the package's
// lessons that the library shows, which must be all of them or none, each
// whole.
int restored_after_restart(const fs::path& data, const std::string& what) {
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  EXPECT_TRUE(core) << what;
  if (!core) return -1;
  json rows = call(**core, "library_list", {{"all", true}});
  std::set<std::string> listed;
  for (const auto& row : rows) listed.insert(row["id"].get<std::string>());
  EXPECT_TRUE(listed.contains("les_own")) << what;
  int restored = static_cast<int>(listed.size()) - 1;
  EXPECT_TRUE(restored == 0 || restored == kLessons) << what << ": " << restored << " lessons restored";
  json folders = call(**core, "folder_list", json::object());
  EXPECT_EQ(folders.size(), restored == 0 ? 0u : 2u) << what;

  for (const auto& id : listed) {
    auto opened = (*core)->invoke_and_wait({"lesson_open", json{{"id", id}}.dump(), {}});
    EXPECT_EQ(opened.kind, IpcReply::Kind::Json) << what << ": " << id << " " << opened.body;
    if (id == "les_own") continue;
    std::size_t assets = 0;
    std::error_code ec;
    for (fs::directory_iterator it(data / "lessons" / id / "assets", ec), end; !ec && it != end; it.increment(ec))
      ++assets;
    EXPECT_EQ(assets, static_cast<std::size_t>(kAssetsPerLesson)) << what << ": " << id;
  }
  // Every lesson folder has its row; nothing staged is left.
  std::set<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(data / "lessons")) on_disk.insert(e.path().filename().string());
  EXPECT_EQ(on_disk, listed) << what;
  return restored;
}

class RestoreCrash : public ::testing::Test {
 protected:
  void SetUp() override { package = make_package(dir.path()); }
  test::TempDir dir;
  fs::path package;
};

}  // namespace

TEST_F(RestoreCrash, AKillAtEachStepLeavesAllOrNothing) {
  struct Case {
    std::vector<std::string> step;
    int restored;
  };
  const std::vector<Case> cases = {
      {{"staged"}, 0},
      {{"committed"}, kLessons},
      {{"moved", "1"}, kLessons},
      {{"moved", "12"}, kLessons},
      {{"moved", std::to_string(kLessons)}, kLessons},
  };
  for (const auto& c : cases) {
    std::string what = c.step[0] + (c.step.size() > 1 ? " " + c.step[1] : "");
    test::TempDir run;
    fs::path data = fresh_library(run.path());
    Child child = spawn_restore(data, package, c.step);
    EXPECT_EQ(read_line(child.out), "restoring") << what;
    ASSERT_TRUE(reap(child)) << what << ": the child was not killed";
    EXPECT_EQ(restored_after_restart(data, what), c.restored) << what;
  }
}

TEST_F(RestoreCrash, EveryRandomKillLeavesAllOrNothing) {
  // How long a whole restore takes here, to spread the kills over it.
  std::chrono::microseconds whole{};
  {
    test::TempDir run;
    fs::path data = fresh_library(run.path());
    Child child = spawn_restore(data, package, {});
    ASSERT_EQ(read_line(child.out), "restoring");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(read_line(child.out), "restored");
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_FALSE(reap(child));
    ASSERT_EQ(restored_after_restart(data, "not killed"), kLessons);
  }
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<long> when(0, whole.count() * 11 / 10);
  int partial_runs = 0;
  for (int kill_no = 0; kill_no < 20; ++kill_no) {
    std::string what = "kill " + std::to_string(kill_no);
    test::TempDir run;
    fs::path data = fresh_library(run.path());
    Child child = spawn_restore(data, package, {});
    ASSERT_EQ(read_line(child.out), "restoring") << what;
    usleep(static_cast<useconds_t>(when(rng)));
    kill(child.pid, SIGKILL);
    bool killed = reap(child);
    int restored = restored_after_restart(data, what);
    if (killed && restored == 0) ++partial_runs;
  }
  // Not a count of tests: the kills must have landed inside restores.
  EXPECT_GT(partial_runs, 0);
}
