// All eighteen lesson and folder commands through the real vellora-cli,
// against one data folder, as the front end would use them.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/scripts.h"
#include "support/temp_dir.h"

using nlohmann::json;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the command-line program once per command, passing the arguments as JSON through a file,
// and turns its exit status, output and error text into a Reply. One long test then carries a
// single lesson through saving, trash, folders, search and deletion, so each step relies on what
// the steps before it left on disk. From the first save to the purge, a running count is compared
// with the length of the log, so adding or moving a command shifts what later checks expect.
struct Reply {
  int status;
  json value;  // the result or the error object; null for a refusal
  std::string err;
};

class LessonCli : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, so it has to stay declared after it.
  fs::path data = dir / "data";

  Reply invoke(const std::string& command, const json& args = json::object()) {
    std::string args_file = (dir / "args.json").string();
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // shell reads it.
    std::ofstream(args_file) << args.dump();
    // The quotes around the substitution keep the JSON a single argument, whatever spaces it
    // holds.
    auto run = vellora::test::run_shell(std::string(VELLORA_CLI_PATH) + " --data-dir " + data.string() + " invoke " +
                                            command + " \"$(cat " + args_file + ")\"",
                                        dir.path());
    return {run.status, run.out.empty() ? json() : json::parse(run.out), run.err};
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result; after a failure the
  // caller goes on with the error object or null.
  json ok(const std::string& command, const json& args = json::object()) {
    auto r = invoke(command, args);
    EXPECT_EQ(r.status, 0) << command << ": " << r.value.dump() << r.err;
    return r.value;
  }

  // A log that does not exist yet counts as zero lines.
  std::size_t log_lines() {
    std::ifstream in(data / "logs/app.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  static std::string document(const std::string& id, const std::string& title, int strokes) {
    // Starts as an array so that zero strokes gives `[]` rather than null.
    json strokes_json = json::array();
    for (int i = 0; i < strokes; ++i)
      strokes_json.push_back({{"id", "st_" + std::to_string(i)}, {"points", {1, 2, 0.5}}});
    return json{{"schemaVersion", 2},
                {"id", id},
                {"title", title},
                {"mode", "paged"},
                {"pages", {{{"id", "pg_1"}, {"name", "Trang 1"}, {"strokes", strokes_json}}}}}
        .dump();
  }
};

}  // namespace

TEST_F(LessonCli, EveryCommandAgainstOneDataFolder) {
  json id_reply = ok("lesson_new_id");
  ASSERT_TRUE(id_reply.is_string());
  std::string id = id_reply;
  EXPECT_EQ(log_lines(), 0u);  // lesson_new_id writes none
  std::size_t logged = 0;
  // Demands exactly one new line per call: with `logged` at 2, the log must now hold 3.
  auto expect_logged = [&](const char* after) { EXPECT_EQ(log_lines(), ++logged) << "after " << after; };

  json first = ok("lesson_save", {{"id", id}, {"json", document(id, "Phân số lớp bốn", 1)}});
  expect_logged("first save");
  json second = ok("lesson_save", {{"id", id}, {"json", document(id, "Đại số lớp bốn", 2)}});
  expect_logged("second save");
  EXPECT_EQ(second["strokeCount"], 2);

  json opened = ok("lesson_open", {{"id", id}});
  expect_logged("open");
  EXPECT_EQ(json::parse(opened["json"].get<std::string>())["title"], "Đại số lớp bốn");
  EXPECT_EQ(opened["migratedFrom"], nullptr);

  json history = ok("lesson_save_history", {{"id", id}});
  expect_logged("history");
  // Two saves have been made, so the previous version is the first one.
  EXPECT_EQ(history["previous"]["checksumSha256"], first["checksumSha256"]);

  json restored = ok("lesson_restore_prev", {{"id", id}});
  expect_logged("restore");
  EXPECT_EQ(json::parse(restored.get<std::string>())["title"], "Phân số lớp bốn");

  ok("lesson_trash", {{"id", id}});
  expect_logged("trash");
  EXPECT_EQ(ok("trash_list").size(), 1u);
  expect_logged("trash list");
  // Goes through `invoke` since failure is expected here; the refusal still adds a log line.
  auto refused = invoke("lesson_save", {{"id", id}, {"json", document(id, "x", 0)}});
  expect_logged("refused save");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.value["message"], "Sổ đang trong Thùng rác, hãy khôi phục trước khi sửa");
  ok("lesson_untrash", {{"id", id}});
  expect_logged("untrash");

  json folder = ok("folder_create", {{"parentId", nullptr}, {"name", "  Toán  "}});
  expect_logged("folder create");
  EXPECT_EQ(folder["name"], "Toán");
  ok("folder_rename", {{"id", folder["id"]}, {"name", "Toán 4"}});
  expect_logged("folder rename");
  EXPECT_EQ(ok("folder_list")[0]["name"], "Toán 4");
  expect_logged("folder list");
  ok("lesson_move", {{"id", id}, {"folderId", folder["id"]}});
  expect_logged("move");
  ok("lesson_pin", {{"id", id}, {"pinned", true}});
  expect_logged("pin");
  json in_folder = ok("library_list", {{"folderId", folder["id"]}, {"all", false}});
  expect_logged("list");
  ASSERT_EQ(in_folder.size(), 1u);
  EXPECT_EQ(in_folder[0]["isPinned"], true);
  // Without a `folderId` the lesson moved into the folder is not listed.
  EXPECT_EQ(ok("library_list", {{"all", false}}).size(), 0u);
  expect_logged("list root");

  // Typed without accents, this matches "Phân số lớp bốn", the title brought back by the restore.
  json found = ok("library_search", {{"query", "phan so"}});
  expect_logged("search");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], id);

  ok("folder_delete", {{"id", folder["id"]}});
  expect_logged("folder delete");
  // Succeeds only if the lesson outlived its folder.
  ok("lesson_trash", {{"id", id}});
  expect_logged("trash again");
  ok("lesson_delete_forever", {{"id", id}});
  expect_logged("delete forever");
  EXPECT_FALSE(fs::exists(data / "lessons" / id));
  EXPECT_EQ(ok("trash_purge_expired"), json::array());
  expect_logged("purge");

  auto bad_id = invoke("lesson_open", {{"id", "../x"}});
  EXPECT_EQ(bad_id.status, 1);
  EXPECT_EQ(bad_id.value["code"], "E_ID");
  // A numeric id is turned down with status 2 and plain error text, unlike the status 1 and error
  // object above.
  auto bad_args = invoke("lesson_save", {{"id", 3}, {"json", "{}"}});
  EXPECT_EQ(bad_args.status, 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(bad_args.err.rfind("invalid args `id` for command `lesson_save`", 0), 0u) << bad_args.err;
}
