// The argument decoding of the table-driven lesson commands: each names the
// key it refuses, runs nothing and logs nothing; with its arguments whole it
// runs and logs one line.
#include <gtest/gtest.h>

#include "lib/core.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

TEST(LessonCommands, EachRefusesTheArgumentItCannotDecode) {
  TempDir dir;
  auto core = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
  ASSERT_TRUE(core);
  auto call = [&](const std::string& name, const std::string& body) {
    return (*core)->invoke_and_wait(IpcRequest{name, body, {}});
  };
  struct Case {
    std::string command;
    std::string body;
    std::string key;  // the refused key; empty when the call must run
  } cases[] = {
      {"lesson_open", "{}", "id"},
      {"lesson_open", R"({"id":1})", "id"},
      {"lesson_restore_prev", R"({"id":null})", "id"},
      {"lesson_save_history", "{}", "id"},
      {"library_list", R"({"folderId":"f"})", "all"},
      {"library_list", R"({"folderId":true,"all":true})", "folderId"},
      {"library_search", R"({"query":[]})", "query"},
      {"folder_rename", R"({"id":"f"})", "name"},
      {"folder_rename", R"({"name":"n"})", "id"},
      {"folder_delete", "{}", "id"},
      {"lesson_move", R"({"folderId":"f"})", "id"},
      {"lesson_move", R"({"id":"l","folderId":2})", "folderId"},
      {"lesson_pin", R"({"id":"l"})", "pinned"},
      {"lesson_pin", R"({"id":"l","pinned":"yes"})", "pinned"},
      {"lesson_trash", "{}", "id"},
      {"lesson_untrash", R"({"id":false})", "id"},
      {"lesson_delete_forever", "{}", "id"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.body);
    EXPECT_EQ(r.kind, IpcReply::Kind::Refusal) << c.command << " " << c.body;
    EXPECT_TRUE(r.body.starts_with("invalid args `" + c.key + "` for command `" + c.command + "`"))
        << c.command << ": " << r.body;
  }
  for (const std::string command : {"folder_list", "trash_list", "trash_purge_expired", "library_search"}) {
    auto r = call(command, "[]");
    EXPECT_EQ(r.kind, IpcReply::Kind::Refusal) << command;
    EXPECT_TRUE(r.body.starts_with("invalid args")) << command << ": " << r.body;
  }
  EXPECT_FALSE(fs::exists(dir / "logs/app.log"));

  struct Run {
    std::string command;
    std::string body;
    std::string reply;
  } runs[] = {
      {"library_list", R"({"all":true})", "[]"},
      {"library_search", R"({"query":"x"})", "[]"},
      {"folder_list", "{}", "[]"},
      {"trash_list", "{}", "[]"},
      {"trash_purge_expired", "{}", "[]"},
      {"lesson_save_history", R"({"id":"les_1"})", R"({"current":null,"previous":null,"hasV1Backup":false})"},
  };
  for (const auto& run : runs) {
    auto r = call(run.command, run.body);
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << run.command << ": " << r.body;
    EXPECT_EQ(r.body, run.reply) << run.command;
  }
  auto log = test::read_text(dir / "logs/app.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::size(runs));
}
