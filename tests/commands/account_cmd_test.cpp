// Backup export and restore, rosters and erasure through the dispatcher,
// with the save and open dialogs scripted and the key store in memory.
#include "commands/account_cmd.h"
#include "services/backup/backup_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/unfinished_backup.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::read_text;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs a real Core on a temporary data folder, with the clock, dialogs and key store replaced by
// test doubles. Members are destroyed in reverse order, so core goes before the dialogs, the clock
// and the folder it works in. data is built from dir and has to stay below it.
struct AccountCommands : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  std::unique_ptr<Core> core;
  // Borrowed: the Core owns the store once SetUp has moved it in, so this pointer must not be used
  // after that core is reset or replaced.
  MemorySecretStore* keys = nullptr;

  // The raw pointer is taken before the move, since store is null afterwards. If creation fails,
  // the fatal assertion makes gtest skip the test body, so no test meets a null core.
  void SetUp() override {
    auto store = std::make_unique<MemorySecretStore>();
    keys = store.get();
    auto created = Core::create(data, std::move(store), clock, Config{}, dialogs);
    ASSERT_TRUE(created);
    core = std::move(*created);
  }
  // Blocks until the command has replied and hands back the reply whatever its kind, so a test can
  // tell Json, Error and Refusal apart.
  IpcReply call(const std::string& name, const json& args = json::object()) {
    return core->invoke_and_wait(IpcRequest{name, args.dump(), {}});
  }
  // Returns the reply's exact text. Tests compare this where key order matters, because parsing
  // into nlohmann::json sorts the keys. A wrong kind is reported with the command name and body,
  // but the test goes on.
  std::string ok_text(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << name << " " << r.body;
    return r.body;
  }
  // A command with nothing to return replies "null", which parses to a JSON null and compares
  // equal to nullptr.
  json ok(const std::string& name, const json& args = json::object()) { return json::parse(ok_text(name, args)); }
  // Only for replies of kind Error; a Refusal fails the check here, so tests look at the kind of
  // those directly.
  json error(const IpcReply& r) {
    EXPECT_EQ(r.kind, IpcReply::Kind::Error) << r.body;
    return json::parse(r.body);
  }
  // The path is pushed first because the scripted dialog answers from what was queued. The caller
  // gets a token, and the backup commands are given that token instead of a path.
  std::string pick(const std::string& command, const fs::path& path) {
    dialogs->push(path);
    json args = {{"kind", "backup"}};
    if (command == "file_pick_save") args["defaultName"] = "x";
    return ok(command, args)["token"].get<std::string>();
  }
  // Parses the command log as one JSON object per line. If the file cannot be opened the first
  // getline fails and the result is empty; a line that is not JSON throws and so fails the test.
  std::vector<json> log_lines() {
    std::ifstream in(data / "logs/app.log");
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
};

}  // namespace

// The two kinds of token differ in lifetime: a second export with the same write token is an
// error, while one read token serves two restores.
TEST_F(AccountCommands, ExportSpendsItsWriteTokenRestoreKeepsItsReadToken) {
  ok("lesson_save",
     {{"id", "les_1"}, {"json", R"({"schemaVersion":2,"id":"les_1","title":"A","pages":[{"id":"p","strokes":[]}]})"}});
  fs::path package = dir / "Lớp 5A.vellorabackup";
  std::string write = pick("file_pick_save", package);
  // The expected byte count is taken from the saved lesson.json on disk, so it covers the lesson's
  // document and not the size of the package around it.
  EXPECT_EQ(ok_text("backup_export", {{"token", write}}),
            R"({"skipped":[],"lessons":1,"folders":0,"assets":0,"bytes":)" +
                std::to_string(fs::file_size(data / "lessons/les_1/lesson.json")) + R"(,"skippedLessons":[]})");
  EXPECT_EQ(error(call("backup_export", {{"token", write}}))["message"], "Token tệp không tồn tại hoặc đã dùng");

  std::string read = pick("file_pick_open", package);
  // les_1 is still in the library, so each restore adds a renamed copy and leaves the existing
  // ones: round 1 gives les_1_r1 and round 2 gives les_1_r2.
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(
        ok_text("backup_restore", {{"token", read}}),
        R"({"lessonsRestored":1,"lessonsRenamed":1,"foldersRestored":0,"assetsRestored":0,"droppedPictures":0,"skippedLessons":[]})");
    EXPECT_TRUE(fs::exists(data / ("lessons/les_1_r" + std::to_string(round)) / "lesson.json"));
  }
  // Leaving out the token is a Refusal, not an Error. It also leaves no log line: five backup
  // commands are called in this test, and the list below holds four entries.
  EXPECT_EQ(call("backup_restore", json::object()).kind, IpcReply::Kind::Refusal);

  std::vector<std::string> logged;
  for (const auto& line : log_lines()) {
    std::string cmd = line["cmd"];
    // Saving the lesson and picking files are commands too, so the list is narrowed to the backup
    // ones before its order is compared.
    if (cmd.starts_with("backup_")) logged.push_back(cmd + " " + line["code"].get<std::string>());
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"backup_export OK", "backup_export E_TOKEN", "backup_restore OK",
                                              "backup_restore OK"}));
}

// Names and class labels are trimmed on adding, a blank label goes to the class "Mac dinh", and a
// refused name must leave nothing behind in its class.
TEST_F(AccountCommands, RosterNamesAreTrimmedLimitedAndListedOldestFirst) {
  struct Add {
    std::string label;
    std::string name;
    std::string outcome;  // "ok" or the error message
  };
  const std::string sixty(60, 'a');
  // The first two labels are blank once trimmed, and " 5A " joins "5A". Sixty letters are accepted
  // and sixty-one are not. The ideographic space U+3000 counts as white space, so that name trims
  // to nothing and falls under the minimum of 1. The 81-character label fails with the library's
  // constraint message, not the name message.
  const std::vector<Add> adds = {
      {"", "  Lan  ", "ok"},
      {" \t", "Minh", "ok"},
      {" 5A ", "Ngọc Ánh", "ok"},
      {"5A", sixty, "ok"},
      {"5A", sixty + "a", "Tên học sinh phải từ 1 đến 60 ký tự"},
      {"5A", " \u3000 ", "Tên học sinh phải từ 1 đến 60 ký tự"},
      {std::string(81, 'x'), "Hoa", "Dữ liệu vi phạm ràng buộc thư viện"},
  };
  for (const auto& a : adds) {
    auto r = call("roster_add", {{"classLabel", a.label}, {"name", a.name}});
    std::string got = r.kind == IpcReply::Kind::Error ? error(r)["message"].get<std::string>() : r.body;
    EXPECT_EQ(got, a.outcome == "ok" ? "null" : a.outcome) << a.name;
  }
  // Every name above was added in the same millisecond: ordered by id.
  auto listed = ok("roster_list", {{"classLabel", "Mac dinh"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_LT(listed[0]["id"].get<std::string>(), listed[1]["id"].get<std::string>());
  for (const auto& e : listed) {
    std::string id = e["id"];
    EXPECT_EQ(id.size(), 21u);
    // The search starts at index 1, so the first character is left unchecked and the other 20 must
    // be lowercase hexadecimal digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  }
  // Compared as a set: with equal times the order follows the ids, and the test does not know
  // which name got the lower one.
  EXPECT_EQ((std::set<std::string>{listed[0]["displayName"], listed[1]["displayName"]}),
            (std::set<std::string>{"Lan", "Minh"}));
  // "Ngọc Ánh" and the sixty-letter name; the two refused names for 5A added no row.
  EXPECT_EQ(ok("roster_list", {{"classLabel", "5A"}}).size(), 2u);
  // Listing matches the label exactly as given. Unlike roster_add it neither trims " 5A " nor
  // turns an empty label into "Mac dinh".
  EXPECT_EQ(ok("roster_list", {{"classLabel", " 5A "}}).size(), 0u);
  EXPECT_EQ(ok("roster_list", {{"classLabel", ""}}).size(), 0u);

  // A class holds 100 names; the others are not held back by it.
  clock->advance(std::chrono::milliseconds(1));
  // 5A already holds two names, so counting from 2 to 99 adds 98 and brings it to exactly 100. The
  // next add is the first over the limit.
  for (int i = 2; i < 100; ++i) ok("roster_add", {{"classLabel", "5A"}, {"name", "HS " + std::to_string(i)}});
  EXPECT_EQ(error(call("roster_add", {{"classLabel", "5A"}, {"name", "HS 100"}}))["message"], "Mỗi lớp tối đa 100 tên");
  EXPECT_EQ(ok("roster_add", {{"classLabel", "5B"}, {"name", "HS 100"}}), nullptr);
  auto five_a = ok("roster_list", {{"classLabel", "5A"}});
  ASSERT_EQ(five_a.size(), 100u);
  // The two names of the earlier millisecond come first.
  EXPECT_EQ((std::set<std::string>{five_a[0]["displayName"], five_a[1]["displayName"]}),
            (std::set<std::string>{"Ngọc Ánh", sixty}));
}

// An id that is well formed but unknown is accepted and does nothing, while a malformed id is an
// error.
TEST_F(AccountCommands, RosterPicksCountAndUnknownIdsChangeNothing) {
  ok("roster_add", {{"classLabel", "5A"}, {"name", "Lan"}});
  std::string id = ok("roster_list", {{"classLabel", "5A"}})[0]["id"];
  // Before the first pick the time is null, not 0, and the key is still present.
  EXPECT_EQ(ok_text("roster_list", {{"classLabel", "5A"}}),
            R"([{"id":")" + id + R"(","classLabel":"5A","displayName":"Lan","pickCount":0,"lastPickedMs":null}])");
  // The two picks are given different times, so the result shows that the later one, 2000,
  // replaced 1000 while the count went up to 2.
  clock->set_wall_ms(1000);
  ok("roster_mark_picked", {{"id", id}});
  clock->set_wall_ms(2000);
  ok("roster_mark_picked", {{"id", id}});
  auto entry = ok("roster_list", {{"classLabel", "5A"}})[0];
  EXPECT_EQ(entry["pickCount"], 2);
  EXPECT_EQ(entry["lastPickedMs"], 2000);

  // "r0000" has a valid form but matches no entry, so both commands answer null. "r 1" contains a
  // space and is turned down with E_ID before the end of the loop below.
  EXPECT_EQ(ok("roster_mark_picked", {{"id", "r0000"}}), nullptr);
  EXPECT_EQ(ok("roster_remove", {{"id", "r0000"}}), nullptr);
  for (const char* command : {"roster_mark_picked", "roster_remove"}) {
    auto refused = error(call(command, {{"id", "r 1"}}));
    EXPECT_EQ(refused["code"], "E_ID");
    EXPECT_EQ(refused["message"], "Mã không hợp lệ");
  }
  EXPECT_EQ(ok("roster_list", {{"classLabel", "5A"}}).size(), 1u);
  ok("roster_remove", {{"id", id}});
  EXPECT_EQ(ok("roster_list", {{"classLabel", "5A"}}).size(), 0u);
  EXPECT_EQ(call("roster_add", {{"classLabel", "5A"}}).kind, IpcReply::Kind::Refusal);
}

// The steps depend on their order: the preview must match before and after a wrong confirmation,
// level 1 must run while there are still lessons and a key for it to leave alone, and level 2 then
// empties everything the preview counts.
TEST_F(AccountCommands, EraseLevelsCountFirstAndLevelTwoLeavesTheLogOff) {
  for (const char* id : {"les_1", "les_2"}) {
    ok("lesson_save", {{"id", id},
                       {"json", std::string(R"({"schemaVersion":2,"id":")") + id +
                                    R"(","title":"A","pages":[{"id":"p","strokes":[]}]})"}});
  }
  // A copy kept from an older version may still hold the picker's names.
  test::write_text(data / "lessons/les_1/lesson.prev.json", R"({"classroom":{"picker":{"students":["Lan"]}}})");
  // Leaves one lesson in place and one in the trash, which the preview counts separately. Level 2
  // reports them together as removedLessons 2.
  ok("lesson_trash", {{"id", "les_2"}});
  ok("roster_add", {{"classLabel", "5A"}, {"name", "Lan"}});
  // Puts a key straight into the store the core uses, to be counted as byokKeys 1 and later as
  // secretsCleared 1.
  ASSERT_TRUE(keys->set("byok:gemini", "g-key-123456"));
  const std::string preview = R"({"lessons":1,"trashed":1,"rosterNames":1,"aiCards":0,"byokKeys":1})";
  EXPECT_EQ(ok_text("erase_preview"), preview);
  // Asked twice to show that counting changes nothing.
  EXPECT_EQ(ok_text("erase_preview"), preview);

  // The word in lower case does not confirm; the error carries the expected spelling, and the
  // preview after it shows nothing was erased.
  auto refused = error(call("erase_level2", {{"confirm", "xoá"}}));
  EXPECT_EQ(refused["code"], "E_INPUT");
  EXPECT_EQ(refused["detail"]["expected"], "XOÁ");
  EXPECT_EQ(call("erase_level2", json::object()).kind, IpcReply::Kind::Refusal);
  EXPECT_EQ(ok_text("erase_preview"), preview);

  // Level 1 removes the roster name and takes the students list out of the kept copy, leaving the
  // surrounding picker object. Lessons and the stored key are untouched.
  EXPECT_EQ(
      ok_text("erase_level1"),
      R"({"level":1,"removedRosterNames":1,"removedLessons":0,"secretsCleared":0,"verifiedClean":true,"leftovers":[]})");
  EXPECT_EQ(read_text(data / "lessons/les_1/lesson.prev.json"), R"({"classroom":{"picker":{}}})");
  // Gives level 2 a name to remove, and its log line shows that logging is still on after level 1.
  ok("roster_add", {{"classLabel", "5A"}, {"name", "Lan"}});
  auto logged = log_lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back()["cmd"], "roster_add");

  EXPECT_EQ(
      ok_text("erase_level2", {{"confirm", "X\tO\u00c1"}}),
      R"({"level":2,"removedRosterNames":1,"removedLessons":2,"secretsCleared":1,"verifiedClean":true,"leftovers":[]})");
  // The folder itself has to be gone, not merely emptied. It is checked again after a later
  // roster_add, since a command that logged would bring it back.
  EXPECT_FALSE(fs::exists(data / "logs"));
  EXPECT_FALSE(fs::exists(data / "lessons"));
  // Later commands run on the fresh index and write no log line.
  EXPECT_EQ(ok_text("erase_preview"), R"({"lessons":0,"trashed":0,"rosterNames":0,"aiCards":0,"byokKeys":0})");
  ok("roster_add", {{"classLabel", "5A"}, {"name", "Mai"}});
  EXPECT_EQ(ok("roster_list", {{"classLabel", "5A"}}).size(), 1u);
  EXPECT_FALSE(fs::exists(data / "logs"));
}

// The close stops an export between two entries: the library lock is held
// here while the export waits for it, so the close lands before its first
// entry, whatever the machine's speed.
TEST_F(AccountCommands, ExportStoppedByTheCloseLeavesNoUnfinishedFile) {
  for (int i = 1; i <= 3; ++i) {
    std::string id = "les_" + std::to_string(i);
    ok("lesson_save",
       {{"id", id},
        {"json", R"({"schemaVersion":2,"id":")" + id + R"(","title":"A","pages":[{"id":"p","strokes":[]}]})"}});
  }
  fs::path package = dir / "Lớp 5A.vellorabackup";
  std::string write = pick("file_pick_save", package);
  // Shared with the callback, so the promise lives until both the test and the export have let go
  // of it.
  auto reply = std::make_shared<std::promise<IpcReply>>();
  {
    // invoke returns without waiting for the reply, which it must here: waiting while holding the
    // lock the export needs would never end. The closing flag is set inside the same block, so the
    // export can only get the lock after the close.
    auto guard = core->state().lock_library();
    ASSERT_TRUE(guard);
    core->invoke(IpcRequest{"backup_export", json{{"token", write}}.dump(), {}},
                 [reply](IpcReply r) { reply->set_value(std::move(r)); });
    core->state().closing.close();
  }
  auto e = error(reply->get_future().get());
  EXPECT_EQ(e["code"], "E_IO");
  // Tells a stopped export apart from other failures that share the code E_IO.
  EXPECT_EQ(e["detail"]["cancelled"], true);
  EXPECT_TRUE(test::unfinished_backups(package).empty());
  EXPECT_FALSE(fs::exists(package));
  EXPECT_TRUE(core->shut_down(std::chrono::minutes(1)));
  // The teacher's notebooks are where they were.
  EXPECT_TRUE(fs::exists(data / "lessons/les_3/lesson.json"));
}

// The export holds the library lock throughout; its progress is asked for
// from another thread at each lesson while the export waits there.
TEST_F(AccountCommands, ExportProgressIsAnsweredWhileThePackageIsWritten) {
  constexpr int kLessons = 12;
  for (int i = 1; i <= kLessons; ++i) {
    std::string id = "les_" + std::to_string(i);
    ok("lesson_save",
       {{"id", id},
        {"json", R"({"schemaVersion":2,"id":")" + id + R"(","title":"A","pages":[{"id":"p","strokes":[]}]})"}});
  }
  json idle = ok("backup_export_progress");
  EXPECT_EQ(idle["running"], false);

  std::mutex m;
  std::condition_variable cv;
  // Both counters are guarded by m. The export raises reached and the test raises released; the
  // export may go past lesson n only when released is at least n.
  std::uint64_t reached = 0;
  std::uint64_t released = 0;
  // The probe refers to locals of this test, so the export has to finish before they go out of
  // scope; waiting for the reply further down ensures it.
  core->state().backup.set_export_probe([&](const BackupExportProgress& p) {
    std::unique_lock lock(m);
    reached = p.lessons_done;
    cv.notify_all();
    // The condition is checked before sleeping and after each wake-up, so neither an early release
    // nor a spurious wake-up upsets the handshake.
    cv.wait(lock, [&] { return released >= p.lessons_done; });
  });
  fs::path package = dir / "Lớp 5A.vellorabackup";
  std::string write = pick("file_pick_save", package);
  auto reply = std::make_shared<std::promise<IpcReply>>();
  core->invoke(IpcRequest{"backup_export", json{{"token", write}}.dump(), {}},
               [reply](IpcReply r) { reply->set_value(std::move(r)); });

  std::uint64_t last_bytes = 0;
  for (std::uint64_t step = 1; step <= kLessons; ++step) {
    {
      std::unique_lock lock(m);
      // Once reached equals step, the export is blocked until released does too. The progress
      // asked for next is therefore exactly this step, and the test can check for equality.
      cv.wait(lock, [&] { return reached >= step; });
    }
    json p = ok("backup_export_progress");
    EXPECT_EQ(p["running"], true);
    EXPECT_EQ(p["lessonsDone"], step);
    EXPECT_EQ(p["lessonsTotal"], kLessons);
    EXPECT_GT(p["bytes"].get<std::uint64_t>(), last_bytes);
    last_bytes = p["bytes"].get<std::uint64_t>();
    // The package is still being written beside the target.
    EXPECT_EQ(test::unfinished_backups(package).size(), 1u);
    {
      // Changed under the mutex so the export cannot miss it between testing its condition and
      // going to sleep.
      std::lock_guard lock(m);
      released = step;
    }
    cv.notify_all();
  }
  auto summary = json::parse(reply->get_future().get().body);
  EXPECT_EQ(summary["lessons"], kLessons);
  // The total in the reply equals the figure seen at the twelfth lesson, so nothing is added to it
  // after the last one.
  EXPECT_EQ(summary["bytes"], last_bytes);
  // The final counts stay readable after the export; only running goes back to false.
  json after = ok("backup_export_progress");
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["lessonsDone"], kLessons);
}

// A restore cut off after its commit whose finishing cannot be done (the
// lesson's place is taken and a folder stands where its document goes):
// start-up goes on, and each time the finishing is tried (at start-up, then
// before the next restore) the command log says what was left, and where.
TEST_F(AccountCommands, UnfinishedRestoreLeftoversAreLoggedWhereTheyWereLeft) {
  ok("lesson_save",
     {{"id", "les_1"}, {"json", R"({"schemaVersion":2,"id":"les_1","title":"A","pages":[{"id":"p","strokes":[]}]})"}});
  fs::path package = dir / "p.vellorabackup";
  // The package is made while les_1 is still intact, because the restore near the end needs a
  // valid one.
  ok("backup_export", {{"token", pick("file_pick_save", package)}});
  // The finishing is tried when a core starts, so the old one has to be gone before the folders
  // are rearranged. From here keys points to nothing usable.
  core.reset();

  // Imitates the state after a commit: the lesson waits under .restore/ready. Another folder then
  // takes its place in lessons, and its lesson.json becomes a folder with a file inside, which is
  // where the IsADirectory below comes from.
  fs::create_directories(data / "lessons/.restore/ready");
  fs::rename(data / "lessons/les_1", data / "lessons/.restore/ready/les_1");
  test::write_text(data / "lessons/les_1/ghi-chu.txt", "của ai đó");
  fs::remove(data / "lessons/.restore/ready/les_1/lesson.json");
  test::write_text(data / "lessons/.restore/ready/les_1/lesson.json/trong", "bên trong");
  // Clears the lines of the earlier commands, so the log can be compared whole after the restart.
  fs::remove_all(data / "logs");

  // Each attempt gets its own time, so the two otherwise equal log lines can be told apart.
  clock->set_wall_ms(1700000000001);
  auto restarted = Core::create(data, std::make_unique<MemorySecretStore>(), clock, Config{}, dialogs);
  ASSERT_TRUE(restarted) << restarted.error().message;
  core = std::move(*restarted);
  const json left_at_start = {{"ts", 1700000000001},
                              {"cmd", "finish_interrupted_restore"},
                              {"code", "E_INPUT"},
                              {"kind", "IsADirectory"},
                              {"kept", "lessons/.restore/ready/les_1"}};
  ASSERT_EQ(log_lines(), std::vector<json>{left_at_start});

  clock->set_wall_ms(1700000000002);
  // The restore succeeds although the earlier leftover still cannot be finished.
  ok("backup_restore", {{"token", pick("file_pick_open", package)}});
  json left_at_restore = left_at_start;
  left_at_restore["ts"] = 1700000000002;
  auto lines = log_lines();
  // Also keeps lines.size() - 2 from wrapping round below.
  ASSERT_GE(lines.size(), 2u);
  // The leftover line is written after the line of the restore itself, even though the finishing
  // is tried first.
  EXPECT_EQ(lines.back(), left_at_restore);
  EXPECT_EQ(lines[lines.size() - 2]["cmd"], "backup_restore");
  // Neither attempt removed or changed what it could not put in place.
  EXPECT_EQ(read_text(data / "lessons/.restore/ready/les_1/lesson.json/trong"), "bên trong");
}
