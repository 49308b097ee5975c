// The real launcher starts programs with their argv as given, without a
// shell, says when a program cannot be started, and hears a program that
// ends within the wait say by its status whether it took what it was given.
#include "platform/process_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/scripts.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Long enough that a program which ends at once is always heard ending; no
// test waits for it.
constexpr auto kAmpleWait = 60s;

TEST(PosixProcessLauncher, StartsTheProgramWithItsArgv) {
  TempDir dir;
  auto fifo = dir / "argv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto script = dir / "installer";
  test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + fifo.string() + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  PosixProcessLauncher launcher;
  // The program waits on the pipe until read below: still running when a
  // wait of nothing ends, so counted as started.
  ASSERT_TRUE(launcher.launch({script.string(), "/i", "a b;$(touch x)", "*"}, 0ms));
  // Opening the pipe waits for the program to write; no clock involved.
  std::ifstream in(fifo);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "/i\na b;$(touch x)\n*\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(PosixProcessLauncher, ProgramsThatCannotStartAreReported) {
  TempDir dir;
  auto plain = dir / "Vellora-2.1.0-update.zip";
  test::write_text(plain, "PK");
  PosixProcessLauncher launcher;
  EXPECT_FALSE(launcher.launch({plain.string()}, kAmpleWait));
  EXPECT_FALSE(launcher.launch({"vellora-no-such-program-anywhere"}, kAmpleWait));
  EXPECT_FALSE(launcher.launch({}, kAmpleWait));
}

TEST(PosixProcessLauncher, AnOpenerThatEndsInTheWaitIsJudgedByItsStatus) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* body;
    std::optional<double> exit_code;  // none: taken
  } cases[] = {
      {"took it", "exit 0\n", std::nullopt},
      // xdg-open's answer when no program of the desktop takes the file.
      {"nothing took it", "echo 'xdg-open: no method available for opening' >&2\nexit 3\n", 3},
      {"failed otherwise", "exit 1\n", 1},
  };
  PosixProcessLauncher launcher;
  for (const auto& c : cases) {
    auto opener = test::write_script(dir / "opener", c.body);
    auto launched = launcher.launch({opener.string(), "/tmp/Vellora-2.1.0-update.deb"}, kAmpleWait);
    EXPECT_EQ(launched.has_value(), !c.exit_code) << c.name;
    if (!launched && c.exit_code) {
      EXPECT_EQ(std::get<double>(launched.error().detail.at("exitCode")), *c.exit_code) << c.name;
    }
  }

  auto killed = test::write_script(dir / "killed", "kill -9 $$\n");
  auto ended = launcher.launch({killed.string()}, kAmpleWait);
  ASSERT_FALSE(ended);
  EXPECT_EQ(std::get<double>(ended.error().detail.at("signal")), 9);
}

TEST(PosixProcessLauncher, AProgramStillRunningAtTheBoundHasTakenIt) {
  TempDir dir;
  test::Signal done(dir / "done");
  // Runs until the test opens the pipe, then fails: by then the wait is over.
  auto installer = test::write_script(dir / "installer", ": > '" + done.path().string() + "'\nexit 3\n");
  PosixProcessLauncher launcher;
  EXPECT_TRUE(launcher.launch({installer.string()}, 0ms));
  done.read_all();
}

TEST(PosixProcessLauncher, TheCoresClosingEndsTheWait) {
  TempDir dir;
  test::Signal done(dir / "done");
  auto installer = test::write_script(dir / "installer", ": > '" + done.path().string() + "'\n");
  ClosingFlag closing;
  closing.close();
  PosixProcessLauncher launcher(closing.watch());
  // A wait that would last an hour ends at once: the program runs on.
  EXPECT_TRUE(launcher.launch({installer.string()}, std::chrono::hours(1)));
  done.read_all();
}

}  // namespace
