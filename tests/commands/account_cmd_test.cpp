// Backup export and restore through the dispatcher, with the save and open
// dialogs scripted.
#include "commands/account_cmd.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct AccountCommands : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  std::unique_ptr<Core> core;

  void SetUp() override {
    auto created = Core::create(data, std::make_unique<MemorySecretStore>(), clock, Config{}, dialogs);
    ASSERT_TRUE(created);
    core = std::move(*created);
  }
  IpcReply call(const std::string& name, const json& args = json::object()) {
    return core->invoke_and_wait(IpcRequest{name, args.dump(), {}});
  }
  std::string ok_text(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << name << " " << r.body;
    return r.body;
  }
  json ok(const std::string& name, const json& args = json::object()) { return json::parse(ok_text(name, args)); }
  json error(const IpcReply& r) {
    EXPECT_EQ(r.kind, IpcReply::Kind::Error) << r.body;
    return json::parse(r.body);
  }
  std::string pick(const std::string& command, const fs::path& path) {
    dialogs->push(path);
    json args = {{"kind", "backup"}};
    if (command == "file_pick_save") args["defaultName"] = "x";
    return ok(command, args)["token"].get<std::string>();
  }
  std::vector<json> log_lines() {
    std::ifstream in(data / "logs/app.log");
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
};

}  // namespace

TEST_F(AccountCommands, ExportSpendsItsWriteTokenRestoreKeepsItsReadToken) {
  ok("lesson_save", {{"id", "les_1"},
                     {"json", R"({"schemaVersion":2,"id":"les_1","title":"A","pages":[{"id":"p","strokes":[]}]})"}});
  fs::path package = dir / "Lớp 5A.vellorabackup";
  std::string write = pick("file_pick_save", package);
  EXPECT_EQ(ok_text("backup_export", {{"token", write}}),
            R"({"skipped":[],"lessons":1,"folders":0,"assets":0,"bytes":)" +
                std::to_string(fs::file_size(data / "lessons/les_1/lesson.json")) + "}");
  EXPECT_EQ(error(call("backup_export", {{"token", write}}))["message"], "Token tệp không tồn tại hoặc đã dùng");

  std::string read = pick("file_pick_open", package);
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(ok_text("backup_restore", {{"token", read}}),
              R"({"lessonsRestored":1,"lessonsRenamed":1,"foldersRestored":0,"assetsRestored":0})");
    EXPECT_TRUE(fs::exists(data / ("lessons/les_1_r" + std::to_string(round)) / "lesson.json"));
  }
  EXPECT_EQ(call("backup_restore", json::object()).kind, IpcReply::Kind::Refusal);

  std::vector<std::string> logged;
  for (const auto& line : log_lines()) {
    std::string cmd = line["cmd"];
    if (cmd.starts_with("backup_")) logged.push_back(cmd + " " + line["code"].get<std::string>());
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"backup_export OK", "backup_export E_TOKEN", "backup_restore OK",
                                              "backup_restore OK"}));
}
