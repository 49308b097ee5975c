// A child saves one lesson in a loop and is killed with SIGKILL at random
// moments, two hundred times. After every kill start-up leaves nothing of
// the cut-off save behind and a previous save that is a file of its own;
// the lesson must open as one of the last completed saves, whole, a
// start-up that finds no index row must index it again, and after the open
// the library lists what it opened.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/crash_child.h"
#include "support/temp_dir.h"

using namespace vellora;
namespace fs = std::filesystem;

namespace {

using Child = vellora::test::CrashChild;

Child spawn_child(const fs::path& data, const std::string& id, long first, long stop_at = 0) {
  std::vector<std::string> args = {data.string(), id, std::to_string(first)};
  if (stop_at) args.push_back(std::to_string(stop_at));
  return vellora::test::spawn_crash_child(args);
}

// Reads whole lines from the child; false at its end.
bool read_number(int fd, long& number) {
  std::string line;
  char c;
  while (true) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') break;
    line.push_back(c);
  }
  number = std::stol(line);
  return true;
}

}  // namespace

TEST(LessonCrash, EveryKillLeavesOneOfTheLastSaves) {
  vellora::test::TempDir dir;
  fs::path data = dir / "data";
  const std::string id = "les_crash";
  std::mt19937 rng(20261213);
  long last = 0;  // the last save the child reported complete
  int kills = 0;
  for (; kills < 200; ++kills) {
    Child child = spawn_child(data, id, last + 1);
    long wait_for = std::uniform_int_distribution<long>(0, 3)(rng), n = 0;
    for (long seen = 0; seen < wait_for && read_number(child.out, n); ++seen) last = n;
    usleep(std::uniform_int_distribution<useconds_t>(0, 4000)(rng));
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    while (read_number(child.out, n)) last = n;
    close(child.out);
    if (last == 0) continue;  // nothing saved yet

    // Every tenth time the index is lost too: start-up must index the lesson again.
    bool drop_index = kills % 10 == 9;
    if (drop_index) {
      for (auto name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"}) fs::remove(data / name);
    }
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(core) << core.error().message;
    const fs::path folder = data / "lessons" / id;
    for (auto name : {"lesson.json.tmp", "lesson.json.undo", "lesson.prev.json.undo"}) {
      EXPECT_FALSE(fs::exists(folder / name)) << "kill " << kills << ": " << name;
    }
    struct stat current {};
    struct stat previous {};
    if (stat((folder / "lesson.json").c_str(), &current) == 0 &&
        stat((folder / "lesson.prev.json").c_str(), &previous) == 0) {
      EXPECT_NE(current.st_ino, previous.st_ino) << "kill " << kills << ": previous is current";
    }
    auto reply = (*core)->invoke_and_wait({"lesson_open", nlohmann::json{{"id", id}}.dump(), {}});
    ASSERT_EQ(reply.kind, IpcReply::Kind::Json) << "kill " << kills << ": " << reply.body;
    auto doc = nlohmann::json::parse(nlohmann::json::parse(reply.body)["json"].get<std::string>());
    long opened = std::stol(doc["title"].get<std::string>().substr(5));
    EXPECT_GE(opened, last - 1) << "kill " << kills;
    EXPECT_LE(opened, last + 1) << "kill " << kills;
    const auto& strokes = doc["pages"][0]["strokes"];
    ASSERT_EQ(static_cast<long>(strokes.size()), 50 + opened % 50) << "kill " << kills;
    EXPECT_EQ(strokes.back()["points"][299], static_cast<double>(opened));

    auto listed = (*core)->invoke_and_wait({"library_list", R"({"all":true})", {}});
    auto rows = nlohmann::json::parse(listed.body);
    ASSERT_EQ(rows.size(), 1u) << "kill " << kills << (drop_index ? " (index dropped)" : "");
    // A kill between the file's rename and the index commit leaves the row
    // one save behind; the open has brought it up to date.
    long indexed = std::stol(rows[0]["title"].get<std::string>().substr(5));
    EXPECT_EQ(indexed, opened) << "kill " << kills;
    last = std::max(last, opened);
  }
  EXPECT_EQ(kills, 200);
}

// A save killed after its files were swapped and before its row was written
// leaves a row one save behind its file. Start-up indexes that lesson again
// (and only what such saves marked), so the library lists and finds the
// save the file holds before the lesson is ever opened.
TEST(LessonCrash, AKillBetweenTheSwapAndTheRowIsIndexedAtStartUp) {
  vellora::test::TempDir dir;
  fs::path data = dir / "data";
  const std::string id = "les_crash";
  Child child = spawn_child(data, id, 1, 3);
  long n = 0, last = 0;
  while (read_number(child.out, n)) last = n;
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  ASSERT_EQ(last, 2);
  // The file holds save 3, complete; its row was never written.
  auto on_disk = nlohmann::json::parse(vellora::test::read_text(data / "lessons" / id / "lesson.json"));
  ASSERT_EQ(on_disk["title"], "save 3");

  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core) << core.error().message;
  auto call = [&](const char* name, const std::string& body) {
    auto reply = (*core)->invoke_and_wait({name, body, {}});
    EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << name << ": " << reply.body;
    return nlohmann::json::parse(reply.body);
  };
  auto listed = call("library_list", R"({"all":true})");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], "save 3");
  EXPECT_EQ(listed[0]["strokeCount"], 53);
  auto found = call("library_search", R"({"query":"save 3"})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["title"], "save 3");
  EXPECT_TRUE(call("library_search", R"({"query":"save 2"})").empty());
  auto opened = call("lesson_open", nlohmann::json{{"id", id}}.dump());
  EXPECT_EQ(nlohmann::json::parse(opened["json"].get<std::string>())["title"], "save 3");
  EXPECT_EQ(call("library_list", R"({"all":true})"), listed) << "the open found the row behind its file";
  for (const auto& entry : fs::directory_iterator(data / "lessons" / id)) {
    EXPECT_NE(entry.path().extension(), ".undo") << entry.path();
  }
}
