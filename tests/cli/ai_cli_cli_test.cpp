// `ai_cli_status` through the real vellora-cli, whose HOME and PATH point at
// fake tools: the program finds them, probes them with a sealed environment
// and answers with the three records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::read_text;
using test::TempDir;
using test::write_script;
namespace fs = std::filesystem;

class AiCliCommand : public ::testing::Test {
 protected:
  AiCliCommand() {
    // Claude Code in a per-user folder, the two others on PATH.
    write_script(home / ".local/bin/claude",
                 "/usr/bin/env > \"$HOME/claude-env\"\n"
                 R"(echo 'Checking {"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"pro"}')");
    write_script(bin / "codex", "echo 'Logged in using ChatGPT'; exit 1");
    write_script(bin / "agy", "touch \"$HOME/agy-ran\"");
  }

  // Runs the program with exactly the environment given.
  json status(std::vector<std::string> env) {
    ChildRunOptions options;
    options.timeout = 120s;  // only a guard against a broken program
    auto r = run_child({VELLORA_CLI_PATH,
                        {"--data-dir", (dir / "data").string(), "invoke", "ai_cli_status"},
                        std::move(env),
                        std::nullopt},
                       options);
    EXPECT_TRUE(r.exited_zero()) << r.err;
    return json::parse(r.out, nullptr, false);
  }

  TempDir dir;
  fs::path home = dir / "home";
  fs::path bin = dir / "bin";
};

TEST_F(AiCliCommand, ReportsTheThreeToolsAndSealsTheProbe) {
  auto out = status({"HOME=" + home.string(), "PATH=" + bin.string(), "ANTHROPIC_API_KEY=sk-ant",
                     "Openai_Base_Url=http://127.0.0.1:9", "KEEP=1"});
  ASSERT_TRUE(out.is_array()) << out;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], json::parse(R"j({"provider":"claude_cli","label":"Gói Claude (Claude Code)","installed":true,
      "path":")j" + (home / ".local/bin/claude").string() +
                                R"j(","loggedIn":true,"plan":"pro","detail":"Sẵn sàng"})j"));
  EXPECT_EQ(out[1]["loggedIn"], false);  // a failing status command, whatever it printed
  EXPECT_EQ(out[1]["detail"], "Gói ChatGPT (Codex) chưa đăng nhập: chạy `codex login`, rồi thử lại");
  EXPECT_EQ(out[2]["installed"], true);
  EXPECT_EQ(out[2]["loggedIn"], nullptr);
  EXPECT_FALSE(fs::exists(home / "agy-ran"));

  std::string env = "\n" + read_text(home / "claude-env");
  EXPECT_NE(env.find("\nPATH=" + bin.string() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nKEEP=1\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("sk-ant"), std::string::npos) << env;
  EXPECT_EQ(env.find("127.0.0.1:9"), std::string::npos) << env;

  std::string log = read_text(dir / "data/logs/app.log");
  EXPECT_NE(log.find(R"("cmd":"ai_cli_status","code":"OK")"), std::string::npos) << log;
}

TEST_F(AiCliCommand, WithoutPathEveryChildGetsAnEmptyOne) {
  auto out = status({"HOME=" + home.string()});
  ASSERT_TRUE(out.is_array()) << out;
  EXPECT_EQ(out[0]["loggedIn"], true);
  std::string env = "\n" + read_text(home / "claude-env");
  EXPECT_NE(env.find("\nPATH=\n"), std::string::npos) << env;
}

}  // namespace
}  // namespace vellora
