// The AI command-line tools against fake tools: shell scripts in a temporary
// folder that stands for PATH, which record how they were started and answer
// as the real tools do.
#include "services/ai_cli/ai_cli_tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "support/scripts.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_text;
using test::Signal;
using test::TempDir;
using test::write_script;

// 2 × 1,048,576 bytes, the most that is kept of a child's output and also the largest Codex answer
// file that is accepted.
constexpr std::size_t kTwoMiB = 2'097'152;

// Compared byte for byte with the argument agy receives, so even a change in the order of the keys
// fails the golden test.
const std::string kAgySettings = R"({"allowNonWorkspaceAccess":false,"permissions":{"allow":[],"deny":["*"]}})";

// The part of every fake that records one question: its arguments (NUL
// separated, so empty ones show), folder, folder mode, environment and input.
const std::string kRecord =
    "printf '%s\\0' \"$@\" > \"$FAKE_LOG/args\"; pwd > \"$FAKE_LOG/pwd\"; /usr/bin/stat -c %a . > \"$FAKE_LOG/mode\";"
    " /usr/bin/env > \"$FAKE_LOG/env\"; /bin/cat > \"$FAKE_LOG/stdin\"\n";

// Codex writes its answer to the file after "-o".
const std::string kCodexAnswerFile = "out=; prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n";

// The plan comes from subscriptionType only while authMethod is "claude.ai"; without that field
// the login would count as an API key and the question would be refused.
const std::string kClaudeLoggedIn = R"(echo '{"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max"}')";
// Matched with its capital L, and accepted only from a command that exits with success.
const std::string kCodexLoggedIn = "echo 'Logged in using ChatGPT'";

// Gives each test its own folders for the fake tools, their records and the question folders.
// Tests change env freely, since ask() builds a new AiCliTools from it on every call.
class AiCli : public ::testing::Test {
 protected:
  AiCli() {
    fs::create_directories(bin());
    fs::create_directories(log());
    fs::create_directories(tmp());
    // Only named here, not created: a test that needs a folder below HOME makes it itself.
    env.home = dir / "home";
    // Without the fixed folders, a real tool installed on the machine cannot be found in place of
    // a fake one.
    env.fixed_folders = {};
    env.path = bin().string();
    // Replaces the environment of the test program, so a child sees these two entries and the PATH
    // set for it. As that PATH holds only the fake tools, the scripts call programs such as
    // /bin/cat by their full path.
    env.base_env = std::vector<std::string>{"FAKE_LOG=" + log().string(), "LANG=C.UTF-8"};
    env.temp_dir = tmp();
    // Long enough for a slow machine; a test that wants a time limit to pass shortens the one it
    // is about.
    env.probe_timeout = 60s;
    env.run_timeout = 60s;
    env.drain_timeout = 2s;
  }

  fs::path bin() const { return dir / "bin"; }
  fs::path log() const { return dir / "log"; }
  fs::path tmp() const { return dir / "tmp"; }

  // A fake tool: `status` answers its status command, `question` the
  // question after the recording part.
  fs::path install(const std::string& name, const std::string& status, const std::string& question,
                   const fs::path& folder = {}) {
    // The first argument picks the branch: "auth" and "login" are the status commands of Claude
    // and Codex, while a question starts with "-p", "exec" or "--sandbox" and falls through to the
    // recording. The ":" stands for an empty status, because the shell does not accept a bare ";"
    // there. The script exits with the code of its status command.
    std::string body = "case \"$1\" in auth|login) " + (status.empty() ? ":" : status) + "; exit $?;; esac\n" +
                       kRecord + question + "\n";
    // Installing a name again replaces the earlier fake, which several tests use to change how a
    // tool behaves between two questions.
    return write_script((folder.empty() ? bin() : folder) / name, body);
  }

  // The request id holds "/" and ":" on purpose, as neither may reach the folder name, and the
  // prompt has Vietnamese letters and a closing newline to show that it arrives unchanged. The
  // default flag is made anew for each call, so no cancel carries over to the next one.
  Result<std::string> ask(std::string_view provider, std::string_view model = "default",
                          std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
    return AiCliTools(env).ask(provider, model, "req/1:x_y-z", "Giải thích giúp em\n", cancel);
  }

  // Splits at the NUL that kRecord writes after each argument, and counts on the last one having
  // it too. The bytes "--tools", NUL, NUL give "--tools" and "", so an empty argument is kept in
  // its place.
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> out;
    std::string all = read_text(log() / "args");
    for (std::size_t at = 0; at < all.size();) {
      auto end = all.find('\0', at);
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  // Drops the newline that pwd adds, so that the result compares equal to a path.
  std::string recorded_folder() const {
    auto pwd = read_text(log() / "pwd");
    return pwd.empty() ? pwd : pwd.substr(0, pwd.size() - 1);
  }
  // Question folders are made below tmp(), so an empty tmp() after a call means that the folder
  // was removed, whichever way the call ended.
  bool temp_is_empty() const { return fs::is_empty(tmp()); }

  TempDir dir;
  AiCliEnvironment env;
};

// A failing ASSERT leaves this helper but not the test that called it, so a caller that goes on to
// read r.error() has to check r again.
void expect_error(const Result<std::string>& r, ErrorCode code, const std::string& message, bool retryable) {
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error().code, code) << r.error().message;
  EXPECT_EQ(r.error().message, message);
  EXPECT_EQ(r.error().retryable, retryable);
}

// ---- The run of one child -------------------------------------------------

TEST_F(AiCli, RunDecodesOutputLossilyAndCapsIt) {
  // Each call overwrites the same script and runs it without input. The flag is never set, so the
  // run ends by the script itself or by the long limit.
  auto run = [&](const std::string& body) {
    auto cmd = ai_cli_command(env, write_script(dir / "prog", body), std::nullopt);
    return ai_cli_run_with_timeout(env, cmd, std::nullopt, 60s, std::make_shared<std::atomic<bool>>(false));
  };
  // Octal 377 is the byte FF, which UTF-8 never uses, and becomes one U+FFFD. Octal 341 273 is E1
  // BB, the first two bytes of a three-byte letter, and the cut letter becomes one U+FFFD, not
  // two. Exit code 3 still gives a result, with success false, rather than an error.
  auto r = run("printf 'a\\377b'; printf 'x\\341\\273' >&2; exit 3");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_text, "a\uFFFDb");
  EXPECT_EQ(r->stderr_text, "x\uFFFD");
  EXPECT_FALSE(r->success);

  // The script writes 3 MiB, of which the first 2 MiB are kept. It must still end with success, so
  // reaching the cap may neither stop the program nor turn the run into an error.
  r = run("/usr/bin/head -c 3145728 /dev/zero | /usr/bin/tr '\\0' a");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_text, std::string(kTwoMiB, 'a'));
  EXPECT_TRUE(r->success);

  r = run("exit 0");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_EQ(r->stderr_text, "");
  EXPECT_TRUE(r->success);
}

TEST_F(AiCli, RunFailures) {
  // Shared by the runs that must fail for a reason other than a cancel.
  auto never = std::make_shared<std::atomic<bool>>(false);
  auto missing =
      ai_cli_run_with_timeout(env, ai_cli_command(env, dir / "nothing", std::nullopt), std::nullopt, 60s, never);
  ASSERT_FALSE(missing.has_value());
  // Compares the whole error, so a program that cannot be started must also be marked as not worth
  // retrying and carry no detail.
  EXPECT_EQ(missing.error(), (AppError{ErrorCode::Unsupported, "Không chạy được lệnh AI trên máy", false, {}}));

  // With exec, sleep takes the place of the shell, so the process that is timed out is the
  // sleeping one itself and not a shell waiting for it.
  auto sleeper = ai_cli_command(env, write_script(dir / "sleeper", "exec /bin/sleep 600"), std::nullopt);
  auto late = ai_cli_run_with_timeout(env, sleeper, std::nullopt, 100ms, never);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, ErrorCode::Timeout);
  EXPECT_EQ(late.error().message, "AI không trả lời trong 0.1 giây");
  EXPECT_TRUE(late.error().retryable);
  // The limit is given in seconds as a fraction: 100 ms becomes 0.1 both here and in the message.
  EXPECT_EQ(late.error().detail.at("timeoutSec"), DetailValue(0.1));

  // The real limits are whole seconds.
  auto ten = ai_cli_timeout_error(10s);
  // A whole number of seconds is written without decimals in the message, while the detail stays a
  // floating-point number.
  EXPECT_EQ(ten.message, "AI không trả lời trong 10 giây");
  EXPECT_EQ(ten.detail.at("timeoutSec"), DetailValue(10.0));

  auto set = std::make_shared<std::atomic<bool>>(false);
  Signal ready(dir / "ready");
  auto waiter = ai_cli_command(env, write_script(dir / "waiter", "echo > \"$1\"; exec /bin/sleep 600"), std::nullopt);
  waiter.args = {ready.path().string()};
  // The script writes to the ready path once it runs, and the flag is set only after that has been
  // read. The cancel therefore meets a child that is already running, with no guessed delay.
  std::thread canceller([&] {
    ready.read_all();
    set->store(true);
  });
  auto cancelled = ai_cli_run_with_timeout(env, waiter, std::nullopt, 60s, set);
  // Joined before the first ASSERT, because a test that returned early would destroy a joinable
  // thread and end the whole test program.
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), ai_cli_cancelled_error());
  EXPECT_EQ(cancelled.error().message, "Đã huỷ yêu cầu AI");
  EXPECT_EQ(cancelled.error().detail.at("cancelled"), DetailValue(true));
}

TEST(AiCliEnv, ChildEnvironmentDropsTheEightVariablesAndSetsPath) {
  // The names to drop are matched without regard to case but as whole names, so OPENAI_API_KEY_X
  // stays. "A=b=c" shows that a value may hold "=" itself. The old PATH goes as well, and the new
  // one is added at the end, after the entries that were kept in their order.
  std::vector<std::string> base = {"ANTHROPIC_API_KEY=a", "anthropic_auth_token=b",     "Anthropic_Base_Url=c",
                                   "CLAUDECODE=1",        "CLAUDE_CODE_ENTRYPOINT=cli", "OPENAI_API_KEY=d",
                                   "OPENAI_BASE_URL=e",   "GEMINI_API_KEY=f",           "PATH=/old",
                                   "HOME=/home/t",        "OPENAI_API_KEY_X=kept",      "A=b=c"};
  EXPECT_EQ(ai_cli_child_env(base, "/x:/y"),
            (std::vector<std::string>{"HOME=/home/t", "OPENAI_API_KEY_X=kept", "A=b=c", "PATH=/x:/y"}));
  // PATH is set even when there is nothing to put in it.
  EXPECT_EQ(ai_cli_child_env({}, ""), std::vector<std::string>{"PATH="});
}

// ---- Discovery and status --------------------------------------------------

TEST_F(AiCli, SearchFoldersComeInTheirOrder) {
  // A fresh environment rather than the fixture's, which has emptied the fixed folders that belong
  // in this list.
  AiCliEnvironment e;
  e.home = "/h";
  // The empty pieces before, between and after the colons are dropped; a shell would read them as
  // the current folder.
  e.path = "::/p1:/p2:";
  // Seven folders below HOME come first, then the three fixed ones, then those of PATH. The first
  // folder that holds a usable tool wins, so moving an entry can change which installation is run.
  std::vector<fs::path> expected = {"/h/.local/bin",
                                    "/h/.claude/local",
                                    "/h/.npm-global/bin",
                                    "/h/Library/pnpm",
                                    "/h/.bun/bin",
                                    "/h/.volta/bin",
                                    "/h/AppData/Roaming/npm",
                                    "/opt/homebrew/bin",
                                    "/usr/local/bin",
                                    "/usr/bin",
                                    "/p1",
                                    "/p2"};
  EXPECT_EQ(ai_cli_search_folders(e), expected);
  // Without a HOME its seven folders are left out, and the list starts with the fixed ones.
  e.home.reset();
  EXPECT_EQ(ai_cli_search_folders(e).front(), "/opt/homebrew/bin");
}

TEST_F(AiCli, FindsAnExecutableRegularFileFirstInOrder) {
  // Kept across the changes below: the second lookup through the same object must look at the disk
  // again.
  AiCliTools tools(env);
  EXPECT_EQ(tools.find_executable("claude"), std::nullopt);
  // Only a folder and a file without an execute bit by that name: nothing.
  fs::create_directories(bin() / "claude");
  // The HOME folder is searched before bin(), so this file without an execute bit is met first,
  // and the search must pass over both it and the folder named "claude".
  fs::create_directories(dir / "home/.local/bin");
  test::write_text(dir / "home/.local/bin/claude", "#!/bin/sh\n");
  EXPECT_EQ(tools.find_executable("claude"), std::nullopt);
  // PATH of empty pieces around one folder is that folder.
  fs::create_directories(dir / "later");
  auto later = write_script(dir / "later/claude", "exit 0");
  env.path = "::" + (dir / "later").string() + ":";
  EXPECT_EQ(AiCliTools(env).find_executable("claude"), later);
  // A link counts as what it points to; the HOME folders come first.
  fs::create_directories(dir / "home/.bun/bin");
  // The path returned is that of the link, not of the script it points to.
  fs::create_symlink(later, dir / "home/.bun/bin/claude");
  EXPECT_EQ(AiCliTools(env).find_executable("claude"), dir / "home/.bun/bin/claude");
  // .claude/local stands before .bun/bin in the search order, so this copy wins over the link
  // although it was added later.
  auto first = write_script(dir / "home/.claude/local/claude", "exit 0");
  EXPECT_EQ(AiCliTools(env).find_executable("claude"), first);
}

TEST_F(AiCli, StatusOfNoToolInstalled) {
  auto all = AiCliTools(env).probe_all();
  // The comparison is on the written text, so the ordered JSON type is needed to keep the keys in
  // the order in which they were put in. A tool that is not installed has null for its login,
  // meaning unknown, and not false.
  auto json = nlohmann::ordered_json::array();
  for (const auto& s : all) json.push_back(serialize_ai_cli_status(s));
  EXPECT_EQ(
      json.dump(),
      R"j([{"provider":"claude_cli","label":"Gói Claude (Claude Code)","installed":false,"path":null,"loggedIn":null,"plan":null,"detail":"Chưa cài lệnh `claude`"},)j"
      R"j({"provider":"codex_cli","label":"Gói ChatGPT (Codex)","installed":false,"path":null,"loggedIn":null,"plan":null,"detail":"Chưa cài lệnh `codex`"},)j"
      R"j({"provider":"agy_cli","label":"Gói Google (Antigravity)","installed":false,"path":null,"loggedIn":null,"plan":null,"detail":"Chưa cài lệnh `agy`"}])j");
}

TEST_F(AiCli, StatusProbesClaudeAndCodexButNeverStartsAgy) {
  // The status branch ends before kRecord runs, so the two status commands write down their own
  // arguments here.
  auto claude = install("claude", kClaudeLoggedIn + "; echo \"$@\" > \"$FAKE_LOG/claude-status\"", "");
  auto codex = install("codex", "echo \"$@\" > \"$FAKE_LOG/codex-status\"; echo 'Logged in using an API key'", "");
  auto agy = write_script(bin() / "agy", "touch \"$FAKE_LOG/agy-ran\"");
  auto all = AiCliTools(env).probe_all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(serialize_ai_cli_status(all[0]).dump(),
            R"j({"provider":"claude_cli","label":"Gói Claude (Claude Code)","installed":true,"path":")j" +
                claude.string() + R"j(","loggedIn":true,"plan":"max","detail":"Sẵn sàng"})j");
  EXPECT_EQ(read_text(log() / "claude-status"), "auth status --json\n");
  EXPECT_EQ(all[1].path, codex.string());
  // A login by API key counts as logged in, but the detail warns that it is billed by use; ask()
  // refuses such a login.
  EXPECT_EQ(all[1].logged_in, true);
  EXPECT_EQ(all[1].plan, "API key");
  EXPECT_EQ(all[1].detail, "Đang đăng nhập bằng khoá API (tính phí theo lượt), không phải gói đăng ký");
  EXPECT_EQ(read_text(log() / "codex-status"), "login status\n");
  EXPECT_EQ(
      serialize_ai_cli_status(all[2]).dump(),
      R"j({"provider":"agy_cli","label":"Gói Google (Antigravity)","installed":true,"path":")j" + agy.string() +
          R"j(","loggedIn":null,"plan":null,"detail":"Đã cài; trạng thái đăng nhập chỉ biết khi gửi yêu cầu đầu tiên"})j");
  EXPECT_FALSE(fs::exists(log() / "agy-ran"));
}

TEST(AiCliProbe, ClaudeStatusOutput) {
  struct Case {
    const char* out;
    bool logged_in;
    std::optional<std::string> plan;
  };
  // The JSON may stand between other words, but needs an opening brace with a closing one after
  // it. loggedIn must be the boolean true, so "yes" counts as false. A login whose authMethod is
  // missing or is not "claude.ai" has the plan "API key", whatever subscriptionType says;
  // otherwise subscriptionType is passed on, even when logged out. Unreadable output gives false
  // and no plan.
  const Case cases[] = {
      {R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max"})", true, "max"},
      {R"(Checking… {"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"pro"} done)", true, "pro"},
      {R"({"loggedIn":true,"authMethod":"claude.ai"})", true, std::nullopt},
      {R"({"loggedIn":true})", true, "API key"},
      {R"({"loggedIn":true,"authMethod":"console","subscriptionType":"max"})", true, "API key"},
      {R"({"loggedIn":false,"subscriptionType":"max"})", false, "max"},
      {R"({"loggedIn":"yes","authMethod":"claude.ai","subscriptionType":"max"})", false, "max"},
      {R"(} before {"loggedIn":true)", false, std::nullopt},
      {R"({not json})", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    AiCliStatus s;
    read_claude_auth_status(c.out, s);
    EXPECT_EQ(s.logged_in, c.logged_in) << c.out;
    EXPECT_EQ(s.plan, c.plan) << c.out;
  }
}

TEST(AiCliProbe, CodexStatusOutput) {
  struct Case {
    AiCliOutput output;
    bool logged_in;
    std::optional<std::string> plan;
  };
  // Both output streams are read, and a line break may stand inside the phrase. The match respects
  // case, which is what keeps "Not logged in" from passing for a login. Unlike for Claude, a
  // failed exit code overrides what was printed.
  const Case cases[] = {
      {{"Logged in using ChatGPT\n", true, ""}, true, "ChatGPT"},
      {{"", true, "Logged in\nusing ChatGPT"}, true, "ChatGPT"},
      {{"Logged in using an API key - sk-***\n", true, ""}, true, "API key"},
      {{"logged in using ChatGPT\n", true, ""}, false, std::nullopt},
      {{"Logged in using ChatGPT\n", false, ""}, false, std::nullopt},
      {{"Not logged in\n", true, ""}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    AiCliStatus s;
    read_codex_login_status(c.output, s);
    EXPECT_EQ(s.logged_in, c.logged_in) << c.output.stdout_text;
    EXPECT_EQ(s.plan, c.plan) << c.output.stdout_text;
  }
}

TEST_F(AiCli, AProbeThatFailsOrHangsMeansNotLoggedIn) {
  // Only a probe that hangs meets its time limit; one that ends by itself
  // gets all the time a slow (sanitized, loaded) machine may need.
  const std::pair<std::string, std::string> cases[] = {
      {"claude", "exec /bin/sleep 600"},
      {"claude", "echo '{\"loggedIn\":true}' ; exit 1"},  // exit code not looked at: API key
      {"codex", "echo 'Logged in using ChatGPT'; exit 2"},
      {"codex", "exec /bin/sleep 600"},
  };
  for (const auto& [name, status] : cases) {
    env.probe_timeout = status.find("sleep") != std::string::npos ? 100ms : 60s;
    install(name, status, "");
    auto s = AiCliTools(env).status_for(name == "claude" ? "claude_cli" : "codex_cli");
    // Of the four scripts only this one leaves a login: its JSON is read in spite of exit code 1,
    // and having no authMethod it counts as an API key. Codex with exit code 2 and both sleeping
    // tools end up logged out.
    bool api_key = status.find("loggedIn\":true") != std::string::npos;
    EXPECT_EQ(s.logged_in, api_key) << status;
    EXPECT_EQ(s.detail, api_key ? "Đang đăng nhập bằng khoá API (tính phí theo lượt), không phải gói đăng ký"
                                : ai_cli_login_hint(s.provider))
        << status;
  }
}

TEST(AiCliTable, NamesLabelsAndHints) {
  EXPECT_TRUE(is_ai_cli_provider("agy_cli"));
  EXPECT_FALSE(is_ai_cli_provider("Claude_cli"));
  EXPECT_EQ(ai_cli_command_name("codex_cli").value(), "codex");
  // An unknown provider is an input error here, while the label and the hint below fall back to
  // those of agy. A wrong name therefore has to be caught by this function or by
  // is_ai_cli_provider, as the label will not show it.
  EXPECT_EQ(ai_cli_command_name("openai").error(), app_error_input("Nguồn AI gói đăng ký không được hỗ trợ"));
  EXPECT_EQ(ai_cli_login_hint("codex_cli"), "Gói ChatGPT (Codex) chưa đăng nhập: chạy `codex login`, rồi thử lại");
  EXPECT_EQ(ai_cli_label("other"), "Gói Google (Antigravity)");
  EXPECT_EQ(ai_cli_login_hint("other"), "Gói Google (Antigravity) chưa đăng nhập: mở `agy` và đăng nhập, rồi thử lại");
}

// ---- One question ------------------------------------------------------------

TEST(AiCliModel, AcceptedAndRefusedNames) {
  // The name is handed to the tool as an argument of its own, so a leading "-" is refused because
  // it could be read as an option. 128 characters are the longest accepted, and letters outside
  // ASCII are refused, as "mô-hình" shows.
  const std::pair<std::string, bool> cases[] = {
      {"default", true},
      {"opus", true},
      {"a@b:c/d_e.f-g", true},
      {std::string(128, 'm'), true},
      {std::string(129, 'm'), false},
      {"", false},
      {"-x", false},
      {"a b", false},
      {"mô-hình", false},
      {"a;b", false},
  };
  for (const auto& [model, ok] : cases) {
    auto r = check_ai_cli_model(model);
    EXPECT_EQ(r.has_value(), ok) << model;
    if (!r) {
      EXPECT_EQ(r.error(), app_error_input("Tên model không hợp lệ"));
    }
  }
}

TEST_F(AiCli, GoldenArgumentListsPerTool) {
  // Each fake answers in its tool's own form: Claude in "result", agy in "response" beside its
  // status, and Codex in the file named after "-o" instead of on its output.
  install("claude", kClaudeLoggedIn, R"(echo '{"result":"ok"}')");
  install("codex", kCodexLoggedIn, kCodexAnswerFile + "printf ok > \"$out\"");
  install("agy", "", R"(echo '{"status":"SUCCESS","response":"ok"}')");
  std::vector<std::string> claude = {"-p",
                                     "--tools",
                                     "",
                                     "--strict-mcp-config",
                                     "--setting-sources",
                                     "",
                                     "--disable-slash-commands",
                                     "--no-session-persistence",
                                     "--output-format",
                                     "json"};
  std::vector<std::string> agy = {
      "--sandbox", "--disable-slash-commands", "--output-format", "json", "--print-timeout", "110s", "--settings",
      kAgySettings};
  // Codex is told its folder twice, as working folder and as the place of answer.txt. The folder
  // is new for each question, so the expected list can only be built after the run has recorded
  // it.
  auto codex = [](const std::string& folder) {
    return std::vector<std::string>{"exec",
                                    "--ephemeral",
                                    "--ignore-user-config",
                                    "--ignore-rules",
                                    "--skip-git-repo-check",
                                    "--sandbox",
                                    "read-only",
                                    "-C",
                                    folder,
                                    "--disable",
                                    "shell_tool",
                                    "--disable",
                                    "unified_exec",
                                    "--disable",
                                    "apps",
                                    "--disable",
                                    "browser_use",
                                    "--disable",
                                    "in_app_browser",
                                    "--disable",
                                    "image_generation",
                                    "--disable",
                                    "view_image",
                                    "--disable",
                                    "search_tool",
                                    "--disable",
                                    "tool_search",
                                    "-c",
                                    "web_search=disabled",
                                    "-o",
                                    folder + "/answer.txt"};
  };
  // Ties the constant to its exact length, so a stray edit of the expected text is noticed here.
  ASSERT_EQ(kAgySettings.size(), 73u);
  for (std::string model : {"default", "gpt-5.1:high"}) {
    // "default" means that the tool chooses: no model option is passed at all.
    bool with_model = model != "default";
    for (std::string provider : {"claude_cli", "codex_cli", "agy_cli"}) {
      SCOPED_TRACE(provider + " " + model);
      auto r = ask(provider, model);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, "ok");
      // The folder itself is gone by now; what is read is the name the fake wrote down while it
      // ran.
      std::string folder = recorded_folder();
      std::vector<std::string> expected = provider == "claude_cli" ? claude
                                          : provider == "agy_cli"  ? agy
                                                                   : codex(folder);
      if (with_model) {
        expected.push_back(provider == "codex_cli" ? "-m" : "--model");
        expected.push_back(model);
      }
      // The "-" makes Codex read the prompt from standard input. It comes last, after any model
      // option.
      if (provider == "codex_cli") expected.push_back("-");
      EXPECT_EQ(recorded_args(), expected);
      // The prompt went to standard input only, in a folder of the system's
      // temporary place that only this user can enter and that is gone now.
      EXPECT_EQ(read_text(log() / "stdin"), "Giải thích giúp em\n");
      EXPECT_EQ(fs::path(folder).parent_path(), tmp());
      // The id "req/1:x_y-z" has lost its "/" and ":", so it cannot name a folder further down.
      // The numbers after the last "-" differ from run to run, hence the comparison of the start
      // alone.
      EXPECT_TRUE(fs::path(folder).filename().string().starts_with("vellora-ai-req1x_y-z-")) << folder;
      EXPECT_EQ(read_text(log() / "mode"), "700\n");
      EXPECT_TRUE(temp_is_empty());
    }
  }
}

TEST_F(AiCli, TheToolsEnvironmentIsSealed) {
  // One name is in lower case, since dropping must not depend on case, and the extra PATH must be
  // replaced rather than added to.
  env.base_env->insert(env.base_env->end(), {"ANTHROPIC_API_KEY=sk-a", "openai_api_key=sk-o", "GEMINI_API_KEY=g",
                                             "CLAUDECODE=1", "PATH=/somewhere/else"});
  install("agy", "", R"(echo '{"status":"SUCCESS","response":"ok"}')");
  ASSERT_TRUE(ask("agy_cli").has_value());
  std::string seen = read_text(log() / "env");
  for (const char* gone : {"ANTHROPIC_API_KEY", "openai_api_key", "GEMINI_API_KEY", "CLAUDECODE", "/somewhere"})
    EXPECT_EQ(seen.find(gone), std::string::npos) << gone;
  // The newline in the search text shows that PATH ends right after the folder of the fakes, with
  // nothing added behind it.
  EXPECT_NE(seen.find("PATH=" + bin().string() + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("LANG=C.UTF-8\n"), std::string::npos) << seen;
}

TEST_F(AiCli, QuestionFolderNames) {
  // Letters, digits, "_" and "-" stay, while "/", ":", the space and "ệ" are dropped, so
  // "a/b:c_d-e ệ" becomes "abc_d-e". The three numbers follow in the order they are passed.
  EXPECT_EQ(ai_cli_question_folder_name("a/b:c_d-e ệ", 42, 1700000000123456789, 7),
            "vellora-ai-abc_d-e-42-1700000000123456789-7");
  // At most 64 characters of the id are used: of 70 letters, 6 are cut.
  EXPECT_EQ(ai_cli_question_folder_name(std::string(70, 'r'), 1, 0, 0),
            "vellora-ai-" + std::string(64, 'r') + "-1-0-0");
  // Two questions in one nanosecond differ by the counter.
  EXPECT_NE(ai_cli_question_folder_name("q", 1, 5, 0), ai_cli_question_folder_name("q", 1, 5, 1));
}

TEST_F(AiCli, QuestionRefusedBeforeTheRun) {
  // A bad model is refused before anything is searched (no tool exists).
  expect_error(ask("claude_cli", "-rf"), ErrorCode::Input, "Tên model không hợp lệ", false);
  // An unknown provider is an input error, while a known one whose tool is missing is NoKey, the
  // same code as for a missing login.
  expect_error(ask("gemini"), ErrorCode::Input, "Nguồn AI gói đăng ký không được hỗ trợ", false);
  expect_error(ask("claude_cli"), ErrorCode::NoKey, "Chưa cài Gói Claude (Claude Code) trên máy này", false);

  install("claude", R"(echo '{"loggedIn":false}')", R"(echo '{"result":"ok"}')");
  expect_error(ask("claude_cli"), ErrorCode::NoKey,
               "Gói Claude (Claude Code) chưa đăng nhập: chạy `claude` rồi gõ /login, rồi thử lại", false);
  // This tool is logged in and could answer, but a question meant for the subscription must not be
  // billed to an API key.
  install("codex", "echo 'Logged in using an API key'", "printf ok > answer.txt");
  expect_error(ask("codex_cli"), ErrorCode::NoKey,
               "Gói ChatGPT (Codex) đang đăng nhập bằng khoá API (tính phí theo lượt), không phải gói đăng ký. Hãy "
               "đăng nhập lại bằng tài khoản gói, hoặc chọn nguồn khoá API trong Cài đặt",
               false);
  // A status command that never answers counts as not logged in.
  env.probe_timeout = 100ms;
  install("claude", "exec /bin/sleep 600", R"(echo '{"result":"ok"}')");
  expect_error(ask("claude_cli"), ErrorCode::NoKey,
               "Gói Claude (Claude Code) chưa đăng nhập: chạy `claude` rồi gõ /login, rồi thử lại", false);
  EXPECT_FALSE(fs::exists(log() / "args"));  // no question was run
  EXPECT_TRUE(temp_is_empty());

  install("agy", "", R"(echo '{"status":"SUCCESS","response":"ok"}')");
  // agy has no status command to pass first, so the call gets as far as making its folder. A
  // missing parent folder is not created but reported, and the error may be retried.
  env.temp_dir = dir / "no-such-folder";
  expect_error(ask("agy_cli"), ErrorCode::Io, "Không tạo được thư mục tạm cho AI", true);
}

TEST_F(AiCli, CancelBeforeOrDuringTheRunEndsTheTool) {
  // The recording comes before the write to "ready", so the arguments are already on disk when the
  // canceller wakes.
  install("claude", kClaudeLoggedIn, "echo > \"$FAKE_LOG/ready\"; exec /bin/sleep 600");
  // Set before the call starts, so the run of the question must end before its tool is launched.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto r = ask("claude_cli", "default", flag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ai_cli_cancelled_error());
  EXPECT_FALSE(fs::exists(log() / "args"));  // the probe ran, the question did not
  EXPECT_TRUE(temp_is_empty());

  // Made before the question is asked, so it is there by the time the script writes to it.
  Signal ready(log() / "ready");
  flag = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    ready.read_all();
    flag->store(true);
  });
  r = ask("claude_cli", "default", flag);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ai_cli_cancelled_error());
  EXPECT_TRUE(temp_is_empty());

  // Limits the question alone; the status probe has its own limit. agy is not probed, so the time
  // measured here is that of the answer.
  env.run_timeout = 100ms;
  install("agy", "", "exec /bin/sleep 600");
  r = ask("agy_cli");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ai_cli_timeout_error(100ms));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(AiCli, AnswersAndFailedAnswersFromFakeTools) {
  struct Case {
    const char* name;
    std::string tool;
    std::string question;
    std::optional<std::string> answer;  // else the error below
    ErrorCode code = ErrorCode::Provider;
    std::string message;
  };
  const std::string login = "Gói Claude (Claude Code) chưa đăng nhập: chạy `claude` rồi gõ /login, rồi thử lại";
  const std::string codex_login = "Gói ChatGPT (Codex) chưa đăng nhập: chạy `codex login`, rồi thử lại";
  const std::string quota = "Gói đăng ký đã hết hạn mức, hãy thử lại sau";
  const std::string empty = "AI qua gói đăng ký trả kết quả rỗng";
  // Claude's result keeps its own spaces and newlines, and its exit code does not matter once the
  // JSON can be read. A Codex answer file of 2,097,152 bytes is accepted, but one byte more counts
  // as empty instead of being cut, and so does a file that is not UTF-8. agy's answer comes
  // through standard output, where a bad byte becomes U+FFFD. A failure that names both quota and
  // login is reported as quota.
  const Case cases[] = {
      {"claude answer kept untrimmed", "claude", R"(printf '%s' '  {"result":"\nx = 2 "}  ')", "\nx = 2 "},
      {"claude exit code ignored", "claude", R"(echo '{"result":"ok"}'; exit 4)", "ok"},
      {"claude usage limit", "claude", R"(echo '{"is_error":true,"result":"Claude AI usage limit reached"}')",
       std::nullopt, ErrorCode::Quota, quota},
      {"claude asks for /login", "claude", R"(echo '{"is_error":true,"result":"Please run /login"}')", std::nullopt,
       ErrorCode::NoKey, login},
      {"claude not json", "claude", "echo 'Error: overloaded'; echo 'try later' >&2", std::nullopt, ErrorCode::Provider,
       "Gói Claude (Claude Code) báo lỗi"},
      {"claude 3 MiB of output", "claude", "/usr/bin/head -c 3145728 /dev/zero | /usr/bin/tr '\\0' '{'", std::nullopt,
       ErrorCode::Provider, "Gói Claude (Claude Code) báo lỗi"},
      {"claude blank result", "claude", R"(printf '%s' '{"result":" \n "}')", std::nullopt, ErrorCode::Provider, empty},
      {"claude result not a string", "claude", R"(echo '{"result":5}')", std::nullopt, ErrorCode::Provider, empty},
      {"codex answer file", "codex", kCodexAnswerFile + "printf 'Đáp án: 4' > \"$out\"", "Đáp án: 4"},
      {"codex no answer file", "codex", "exit 0", std::nullopt, ErrorCode::Provider, empty},
      {"codex answer file not UTF-8", "codex", kCodexAnswerFile + "printf '\\377' > \"$out\"", std::nullopt,
       ErrorCode::Provider, empty},
      {"codex answer file over 2 MiB", "codex",
       kCodexAnswerFile + "/usr/bin/head -c 2097153 /dev/zero | /usr/bin/tr '\\0' a > \"$out\"", std::nullopt,
       ErrorCode::Provider, empty},
      {"codex answer file of exactly 2 MiB", "codex",
       kCodexAnswerFile + "/usr/bin/head -c 2097152 /dev/zero | /usr/bin/tr '\\0' a > \"$out\"",
       std::string(kTwoMiB, 'a')},
      {"codex 401", "codex", "echo 'HTTP 401' >&2; exit 1", std::nullopt, ErrorCode::NoKey, codex_login},
      {"codex quota before login", "codex", "echo 'quota exceeded, login again' >&2; exit 1", std::nullopt,
       ErrorCode::Quota, quota},
      {"codex other failure", "codex", "echo 'boom'; exit 1", std::nullopt, ErrorCode::Provider,
       "Gói ChatGPT (Codex) báo lỗi"},
      {"agy answer", "agy", R"(echo '{"status":"SUCCESS","response":"xin chào"}')", "xin chào"},
      {"agy status not success", "agy", R"(echo '{"status":"ERROR","response":"Unauthorized"}')", std::nullopt,
       ErrorCode::NoKey, "Gói Google (Antigravity) chưa đăng nhập: mở `agy` và đăng nhập, rồi thử lại"},
      {"agy status in lower case", "agy", R"(echo '{"status":"success","response":"x"}')", std::nullopt,
       ErrorCode::Provider, "Gói Google (Antigravity) báo lỗi"},
      {"agy invalid UTF-8 in the answer", "agy", R"(printf '{"status":"SUCCESS","response":"a\377b"}')", "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // agy gets the Codex status text as well, which does no harm: its first argument is
    // "--sandbox", so that branch is not reached.
    std::string status = c.tool == "claude" ? kClaudeLoggedIn : kCodexLoggedIn;
    install(c.tool, status, c.question);
    auto r = ask(c.tool + "_cli");
    if (c.answer) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, *c.answer);
    } else {
      // Of the codes in this table only Provider may be retried; a used-up quota or a missing
      // login will not mend by asking again.
      expect_error(r, c.code, c.message, c.code == ErrorCode::Provider);
      // Needed because expect_error returns here even after its own ASSERT has failed, and a
      // result that holds an answer has no error to read.
      if (!r) {
        EXPECT_TRUE(r.error().detail.empty());
      }
    }
    // Checked for answers and errors alike, as the question folder has to go in both cases.
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST(AiCliAnswer, Classification) {
  struct Case {
    std::string out, err;
    ErrorCode code;
  };
  // Both streams are searched without regard to case, and the quota words are tried before the
  // login words. "rate" on one stream and "limit" on the other do not make "rate limit", so a
  // phrase has to stand within one stream. Text that fits neither group becomes Provider.
  const Case cases[] = {
      {"Rate Limit", "", ErrorCode::Quota},         {"", "USAGE LIMIT", ErrorCode::Quota},
      {"error 429", "", ErrorCode::Quota},          {"quota", "login", ErrorCode::Quota},
      {"Not Logged In", "", ErrorCode::NoKey},      {"", "bad CREDENTIALS", ErrorCode::NoKey},
      {"UNAUTHORIZED", "", ErrorCode::NoKey},       {"please authenticate", "", ErrorCode::NoKey},
      {"HTTP 401", "", ErrorCode::NoKey},           {"rate", "limit", ErrorCode::Provider},
      {"server exploded", "", ErrorCode::Provider},
  };
  for (const auto& c : cases) {
    auto e = classify_ai_cli_error("codex_cli", c.out, c.err);
    EXPECT_EQ(e.code, c.code) << c.out << "|" << c.err;
    EXPECT_EQ(e.retryable, c.code == ErrorCode::Provider);
    // The tool's own words are not passed on in the detail.
    EXPECT_TRUE(e.detail.empty());
  }
}

}  // namespace
}  // namespace vellora
