// Drives the real vellora-cli binary: invoke's exit statuses and the serve
// bridge on 127.0.0.1.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/piped_program.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// `env` goes before the program, e.g. "env -u HOME XDG_DATA_HOME=/tmp/x ".
vellora::test::ShellRun run_cli(const std::string& args, const TempDir& dir, const std::string& env = "") {
  // `env` and `args` go into the shell line as they are. No data folder is added here, so a caller
  // that names none gets the program's default one.
  return vellora::test::run_shell(env + std::string(VELLORA_CLI_PATH) + " " + args, dir.path());
}

}  // namespace

TEST(Cli, UnknownCommandIsRefusedAndIndexIsCreated) {
  TempDir dir;
  auto r = run_cli("--data-dir " + (dir / "d").string() + " invoke no_such_command", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Command no_such_command not found\n");
  EXPECT_EQ(r.out, "");
  // An unknown name is still a well-formed call, so the data folder is opened, unlike after the
  // bad usage tested below.
  EXPECT_TRUE(fs::exists(dir / "d/index.sqlite"));
}

TEST(Cli, HelpNamesTheRegisteredCommands) {
  TempDir dir;
  auto r = run_cli("--help", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: vellora-cli")) << r.out;
  // The table is filled in the test's own process by the registration the core offers, so a newly
  // registered command is checked without a change here.
  vellora::CommandTable table;
  vellora::register_all_commands(table);
  // An empty table would let the loop below pass without checking a name.
  ASSERT_GT(table.size(), 0u);
  // The two spaces before and the newline after make the whole name match, not the start of a
  // longer one.
  for (auto name : table.names()) EXPECT_NE(r.out.find("  " + std::string(name) + "\n"), std::string::npos) << name;
}

// Asking for help, or using a verb wrongly, touches no data folder: not the
// default one, not one named with --data-dir.
TEST(Cli, HelpAndBadUsageTouchNoDataFolder) {
  struct Case {
    std::string args;
    // 0 for help, 64 for a command line that cannot be carried out, an unreadable body file
    // included.
    int status;
  };
  const std::vector<Case> cases = {
      {"--help", 0},
      {"-h", 0},
      {"serve --help", 0},
      {"serve -h", 0},
      {"serve --port 0 --help", 0},
      {"invoke --help", 0},
      {"invoke -h", 0},
      {"invoke lesson_list --help", 0},
      {"--keyring serve --help", 0},
      {"", 64},
      {"frobnicate", 64},
      {"serve --bogus", 64},
      {"serve --port", 64},
      {"serve --port abc", 64},
      {"serve --port 70000", 64},
      {"serve --port -1", 64},
      {"serve --dist", 64},
      {"invoke", 64},
      {"invoke lesson_list --bogus", 64},
      {"invoke lesson_list --header no-equals-sign", 64},
      {"invoke lesson_list {} {}", 64},
      {"invoke lesson_list --body-file /nonexistent/body", 64},
      {"--folder-wait soon invoke lesson_list", 64},
      {"invoke lesson_list --pick", 64},
  };
  for (const auto& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(c.args + (named ? " (with --data-dir)" : ""));
      TempDir dir;
      // A serve that wrongly starts would never end: the bound turns it into a failure.
      const std::string env =
          "timeout 60 env HOME=" + (dir / "home").string() + " XDG_DATA_HOME=" + (dir / "xdg").string() + " ";
      auto r = run_cli((named ? "--data-dir " + (dir / "named").string() + " " : std::string()) + c.args, dir, env);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      // Help on standard output; bad usage, and a body file that is not there, on standard error.
      const std::string& said = c.status == 0 ? r.out : r.err;
      const bool no_body = c.args.find("--body-file") != std::string::npos;
      EXPECT_TRUE(said.starts_with(no_body ? "cannot read" : "usage: vellora-cli")) << said;
      // The test made none of these three folders, so finding one means the program did.
      EXPECT_FALSE(fs::exists(dir / "xdg"));
      EXPECT_FALSE(fs::exists(dir / "home"));
      EXPECT_FALSE(fs::exists(dir / "named"));
    }
  }
}

TEST(Cli, InvokeWithoutDataDirNamesTheFolderItUses) {
  TempDir dir;
  // HOME is taken away, so XDG_DATA_HOME alone must be enough to find the folder.
  auto r = run_cli("invoke lesson_new_id", dir, "env -u HOME XDG_DATA_HOME=" + (dir / "xdg").string() + " ");
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path used = dir / "xdg/net.ormivale.vellora.desktop";
  // The folder is named on standard error, which leaves standard output as the pure JSON parsed
  // below.
  EXPECT_NE(r.err.find(used.string()), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(used / "index.sqlite"));
  EXPECT_TRUE(nlohmann::json::parse(r.out).is_string()) << r.out;
}

TEST(Cli, InvokeAnswersACoreThatCannotStartWithTheErrorObject) {
  TempDir dir;
  vellora::test::write_text(dir / "not-a-folder", "a file where the data folder should be");
  auto r = run_cli("--data-dir " + (dir / "not-a-folder").string() + " invoke lesson_new_id", dir);
  // A core that fails to start gives status 1 and a JSON object on standard output; an unknown
  // command gives 2 and plain text on standard error.
  EXPECT_EQ(r.status, 1);
  // Parsing without exceptions turns bad output into a value that is no object, so the next line
  // fails with the text shown.
  auto error = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(error.is_object()) << r.out << r.err;
  EXPECT_TRUE(error.value("code", "").starts_with("E_")) << r.out;
  EXPECT_FALSE(error.value("message", "").empty()) << r.out;
}

TEST(Cli, ServeNeedsItsTokenAndInjectsTheBridge) {
  TempDir dir;
  vellora::test::write_text(dir / "dist/index.html", "<!doctype html><html><head><title>V</title></head></html>");
  vellora::test::write_text(dir / "dist/assets/app.js", "console.log(1)");
  vellora::test::write_text(dir / "secret.txt", "outside");

  // No port is given, so the test learns it from the line the server prints.
  auto tool = vellora::test::start_piped(
      {VELLORA_CLI_PATH, "--data-dir", (dir / "d").string(), "serve", "--dist", (dir / "dist").string()}, false);
  ASSERT_GT(tool.pid, 0);
  pid_t pid = tool.pid;

  // Read a byte at a time up to the newline. The wait also holds the test until the server has
  // announced itself; if the program ends first, the loop stops and the check on the line's start
  // fails.
  std::string line;
  char ch;
  while (read(tool.out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  close(tool.out);
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
  auto token_at = line.find("/?token=");
  ASSERT_NE(token_at, std::string::npos);
  int port = std::stoi(line.substr(17, token_at - 17));
  std::string token = line.substr(token_at + 8);
  EXPECT_EQ(token.size(), 32u);

  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/?token=" + token);
  ASSERT_TRUE(page);
  // The page carries the same token as the address, since its calls to /ipc/ must send it as a
  // header.
  EXPECT_NE(page->body.find("window.__VELLORA_IPC__={\"key\":\"" + token + "\",\"url\":\"/ipc/\"}"), std::string::npos);
  EXPECT_EQ(client.Get("/assets/app.js")->body, "console.log(1)");
  EXPECT_EQ(client.Get("/../secret.txt")->body.find("outside"), std::string::npos);

  // The command does not exist in any of these three calls, yet only the one with the right key is
  // told so: the key is checked before the name.
  auto no_token = client.Post("/ipc/no_such_command", "{}", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  auto wrong = client.Post("/ipc/no_such_command", {{"x-vellora-key", std::string(32, '0')}}, "{}", "application/json");
  EXPECT_EQ(wrong->status, 403);
  auto with_token = client.Post("/ipc/no_such_command", {{"x-vellora-key", token}}, "{}", "application/json");
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->status, 400);
  EXPECT_EQ(with_token->get_header_value("x-ipc-error"), "text");
  // The same message as invoke prints, without its final newline.
  EXPECT_EQ(with_token->body, "Command no_such_command not found");

  // serve runs until it is told to stop. waitpid then collects the process before `dir` goes out
  // of scope; how it ended is not checked.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}
