#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "support/scripts.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::Signal;
using test::TempDir;
using test::write_script;

constexpr std::size_t kTwoMiB = 2'097'152;

class ChildProcess : public ::testing::Test {
 protected:
  ChildCommand script(const std::string& body, std::vector<std::string> args = {}) {
    auto path = write_script(dir / ("prog" + std::to_string(++count_)), body);
    return ChildCommand{path, std::move(args), {"PATH=/usr/bin:/bin"}, std::nullopt};
  }
  // The run must end long before this; it only keeps a broken runner from
  // hanging the suite.
  static ChildRunOptions bounded() {
    ChildRunOptions options;
    options.timeout = 60s;
    return options;
  }
  TempDir dir;

 private:
  int count_ = 0;
};

// Kills a run's process group when the test ends, so a failing case leaves
// no sleeper behind.
struct GroupReaper {
  const ChildResult& run;
  ~GroupReaper() {
    if (run.pid > 0) ::kill(-run.pid, SIGKILL);
  }
};

TEST_F(ChildProcess, ArgumentsEnvironmentAndFolderArriveAsGiven) {
  auto cmd = script(R"(printf '[%s]' "$@"; printf '\n'; /usr/bin/env | /usr/bin/sort; pwd)",
                    {"two words", "", "$HOME", "a;b|c", "'\"", "-"});
  cmd.env = {"ONLY=1", "PATH=/nowhere"};
  cmd.working_dir = dir.path();
  auto r = run_child(cmd, bounded());
  ASSERT_EQ(r.end, ChildEnd::Exited);
  EXPECT_EQ(r.exit_code, 0);
  // The shell adds PWD (and may add SHLVL or _) of its own; what was given
  // arrives unchanged and nothing of this process's environment leaks in.
  std::string expected_args = "[two words][][$HOME][a;b|c]['\"][-]\n";
  ASSERT_TRUE(r.out.starts_with(expected_args)) << r.out;
  EXPECT_NE(r.out.find("\nONLY=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nPATH=/nowhere\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("HOME="), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(dir.path().string() + "\n")) << r.out;
}

TEST_F(ChildProcess, InputIsFedAndClosedOrTheNullDevice) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
  };
  std::string big(3 * 1024 * 1024, 'x');
  big[12345] = '\n';
  const Case cases[] = {
      {"no input reads the null device", std::nullopt},
      {"empty input is closed at once", std::string()},
      {"short input", std::string("hello\nworld")},
      // More than either pipe holds, echoed back while it is still written.
      {"input and output both larger than a pipe", big},
  };
  auto cmd = script("cat; echo end >&2");
  for (const auto& c : cases) {
    auto options = bounded();
    options.input = c.input;
    options.stdout_max_bytes = 4 * 1024 * 1024;
    auto r = run_child(cmd, options);
    EXPECT_TRUE(r.exited_zero()) << c.name;
    EXPECT_EQ(r.out, c.input.value_or("")) << c.name;
    EXPECT_EQ(r.err, "end\n") << c.name;
  }
}

TEST_F(ChildProcess, AChildThatIgnoresItsInputDoesNotHurtTheRun) {
  auto options = bounded();
  options.input = std::string(8 * 1024 * 1024, 'y');
  auto r = run_child(script("exec 0<&-; echo gone"), options);
  EXPECT_TRUE(r.exited_zero());
  EXPECT_EQ(r.out, "gone\n");
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST_F(ChildProcess, OutputBeyondTheCapIsReadAndDropped) {
  // 3 MiB on each stream, written in turns, so a runner that read only one
  // of them would leave the child blocked on the other.
  auto cmd = script(
      "i=0; while [ $i -lt 3 ]; do head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2;"
      " i=$((i+1)); done; exit 7");
  auto r = run_child(cmd, bounded());
  ASSERT_EQ(r.end, ChildEnd::Exited);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, std::string(kTwoMiB, 'o'));
  EXPECT_EQ(r.err, std::string(kTwoMiB, 'e'));
  EXPECT_TRUE(r.out_truncated);
  EXPECT_TRUE(r.err_truncated);

  auto small = bounded();
  small.stdout_max_bytes = 3;
  small.stderr_max_bytes = 0;
  r = run_child(script("printf abcdef; printf xyz >&2"), small);
  EXPECT_EQ(r.out, "abc");
  EXPECT_EQ(r.err, "");
}

TEST_F(ChildProcess, TheChildStartsWithDefaultSignals) {
  // With SIGPIPE still ignored, `yes` would complain on standard error when
  // `head` leaves; with it at its default it simply ends.
  auto r = run_child(script("/usr/bin/yes | /usr/bin/head -n 1"), bounded());
  EXPECT_TRUE(r.exited_zero());
  EXPECT_EQ(r.out, "y\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ChildProcess, EndsByExitCodeOrSignal) {
  auto r = run_child(script("echo partial; kill -TERM $$"), bounded());
  EXPECT_EQ(r.end, ChildEnd::Signaled);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.out, "partial\n");
  EXPECT_FALSE(r.exited_zero());

  r = run_child(script("exit 0"), bounded());
  EXPECT_TRUE(r.exited_zero());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(ChildProcess, AProgramThatCannotStart) {
  auto not_executable = dir / "plain";
  test::write_text(not_executable, "#!/bin/sh\necho hi\n");
  struct Case {
    std::filesystem::path program;
    int error;
  };
  const Case cases[] = {{dir / "missing", ENOENT}, {not_executable, EACCES}, {dir.path(), EACCES}};
  for (const auto& c : cases) {
    auto r = run_child({c.program, {}, {}, std::nullopt}, bounded());
    EXPECT_EQ(r.end, ChildEnd::StartFailed) << c.program;
    EXPECT_EQ(r.error, c.error) << c.program;
  }
  auto cmd = script("echo hi");
  cmd.working_dir = dir / "no-such-folder";
  EXPECT_EQ(run_child(cmd, bounded()).end, ChildEnd::StartFailed);
}

TEST_F(ChildProcess, ACancelAlreadySetStartsNothing) {
  auto options = bounded();
  options.cancel = std::make_shared<std::atomic<bool>>(true);
  auto marker = dir / "started";
  auto r = run_child(script("touch \"$1\"", {marker.string()}), options);
  EXPECT_EQ(r.end, ChildEnd::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The child starts a sleeper in its group and waits; the run is ended by a
// cancel or by its deadline, and the sleeper goes with it.
TEST_F(ChildProcess, CancelAndTimeoutKillTheWholeGroup) {
  for (bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "timeout");
    Signal ready(dir / (by_cancel ? "ready-cancel" : "ready-timeout"));
    auto cmd = by_cancel ? script("/bin/sleep 600 & echo started > \"$1\"; wait", {ready.path().string()})
                         : script("/bin/sleep 600 & /bin/sleep 600");
    auto options = bounded();
    options.cancel = std::make_shared<std::atomic<bool>>(false);
    if (!by_cancel) options.timeout = 100ms;
    std::thread watcher([&] {
      if (!by_cancel) return;
      ready.read_all();
      options.cancel->store(true);
    });
    ChildResult r = run_child(cmd, options);
    GroupReaper reaper{r};
    watcher.join();
    EXPECT_EQ(r.end, by_cancel ? ChildEnd::Cancelled : ChildEnd::TimedOut);
    ASSERT_GT(r.pid, 0);
    EXPECT_TRUE(test::process_ended(r.pid));  // reaped by the run itself
    // SIGKILL went to the group before the run returned; its delivery to
    // the sleepers is the kernel's, so look until it shows.
    bool ended = false;
    for (int i = 0; i < 10'000 && !ended; ++i) {
      ended = test::process_group_ended(r.pid);
      if (!ended) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ended);
  }
}

TEST_F(ChildProcess, AnOffspringHoldingThePipesDelaysTheResultOnlyByTheDrainTime) {
  auto options = bounded();
  options.drain_timeout = 100ms;
  ChildResult r = run_child(script("/bin/sleep 600 & echo bye; echo err >&2"), options);
  GroupReaper reaper{r};
  EXPECT_TRUE(r.exited_zero());
  EXPECT_EQ(r.out, "bye\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(test::process_group_ended(r.pid));  // the sleeper was left alone
}

// Under a keeper, the child starts one helper that leaves its session and
// one it orphans in its group, then ends by itself or is ended by the run;
// either way neither helper is alive once the run has returned.
TEST_F(ChildProcess, UnderAKeeperNothingTheChildStartedOutlivesTheRun) {
  enum class End { Exits, TimesOut, Cancelled, Closing };
  struct Case {
    const char* what;
    End end;
    ChildEnd expected;
  } cases[] = {
      {"the child exits", End::Exits, ChildEnd::Exited},
      {"the child passes its time limit", End::TimesOut, ChildEnd::TimedOut},
      {"the run is cancelled", End::Cancelled, ChildEnd::Cancelled},
      {"the core closes", End::Closing, ChildEnd::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto session_pid = dir / (std::string(c.what) + " session");
    auto orphan_pid = dir / (std::string(c.what) + " orphan");
    Signal ready(dir / (std::string(c.what) + " ready"));
    auto cmd = script(
        "setsid /bin/sleep 600 >/dev/null 2>&1 &\n"
        "echo $! > \"$1\"\n"
        "( /bin/sleep 600 >/dev/null 2>&1 & echo $! > \"$2\" )\n"
        "case \"$3\" in exit) exit 0 ;; hang) exec /bin/sleep 600 ;; esac\n"
        "echo ready > \"$4\"\n"
        "exec /bin/sleep 600\n",
        {session_pid.string(), orphan_pid.string(),
         c.end == End::Exits      ? "exit"
         : c.end == End::TimesOut ? "hang"
                                  : "signal",
         ready.path().string()});
    auto run = [&](std::chrono::milliseconds time_limit) {
      auto options = bounded();
      options.end_descendants = true;
      options.cancel = std::make_shared<std::atomic<bool>>(false);
      ClosingFlag closing;
      options.closing = closing.watch();
      if (c.end == End::TimesOut) options.timeout = time_limit;
      std::thread watcher([&] {
        if (c.end != End::Cancelled && c.end != End::Closing) return;
        ready.read_all();
        if (c.end == End::Cancelled) options.cancel->store(true);
        else closing.close();
      });
      ChildResult r = run_child(cmd, options);
      watcher.join();
      return r;
    };
    // The limit must pass after the script has started both helpers: on a
    // machine too loaded for that, the run is tried again with twice the time.
    auto time_limit = std::chrono::milliseconds(1s);
    ChildResult r = run(time_limit);
    while (c.end == End::TimesOut && time_limit < 2min &&
           (test::read_text(session_pid).empty() || test::read_text(orphan_pid).empty())) {
      time_limit *= 2;
      r = run(time_limit);
    }
    EXPECT_EQ(r.end, c.expected);
    for (const auto& file : {session_pid, orphan_pid}) {
      std::string text = test::read_text(file);
      ASSERT_FALSE(text.empty()) << file;
      pid_t helper = std::stoi(text);
      EXPECT_TRUE(test::process_ended(helper)) << file << ": " << helper;
      if (!test::process_ended(helper)) ::kill(helper, SIGKILL);
    }
  }
}

// A child under a keeper is started, captured and judged as one started
// directly.
TEST_F(ChildProcess, UnderAKeeperTheChildEndsAndFailsToStartAsWithout) {
  struct Case {
    const char* what;
    ChildCommand command;
    ChildEnd end;
    int exit_code;
    int signal;
    int error;
  } cases[] = {
      {"an exit code", script("echo out; echo err >&2; exit 3"), ChildEnd::Exited, 3, 0, 0},
      {"a signal", script("kill -TERM $$"), ChildEnd::Signaled, -1, SIGTERM, 0},
      {"no such program", ChildCommand{dir / "missing", {}, {}, std::nullopt}, ChildEnd::StartFailed, -1, 0, ENOENT},
      {"no such folder",
       [&] {
         auto cmd = script("exit 0");
         cmd.working_dir = dir / "no-such-folder";
         return cmd;
       }(),
       ChildEnd::StartFailed, -1, 0, ENOENT},
  };
  for (const auto& c : cases) {
    for (bool kept : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (kept ? " under a keeper" : " started directly"));
      auto options = bounded();
      options.end_descendants = kept;
      options.input = "in";
      ChildResult r = run_child(c.command, options);
      EXPECT_EQ(r.end, c.end);
      EXPECT_EQ(r.exit_code, c.exit_code);
      EXPECT_EQ(r.signal, c.signal);
      if (c.end == ChildEnd::StartFailed) {
        EXPECT_EQ(r.error, c.error);
      }
      if (c.exit_code == 3) {
        EXPECT_EQ(r.out, "out\n");
        EXPECT_EQ(r.err, "err\n");
      }
    }
  }
}

TEST(ChildEnvironment, CurrentEnvironmentIsThisProcesssOwn) {
  ::setenv("VELLORA_CHILD_PROBE", "a=b", 1);
  auto env = current_environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "VELLORA_CHILD_PROBE=a=b"), env.end());
}

}  // namespace
}  // namespace vellora
