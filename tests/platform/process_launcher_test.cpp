// The real launcher starts programs with their argv as given, without a
// shell, and says when a program cannot be started.
#include "platform/process_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;

TEST(PosixProcessLauncher, StartsTheProgramWithItsArgv) {
  TempDir dir;
  auto fifo = dir / "argv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto script = dir / "installer";
  test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + fifo.string() + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  PosixProcessLauncher launcher;
  ASSERT_TRUE(launcher.launch({script.string(), "/i", "a b;$(touch x)", "*"}));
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
  EXPECT_FALSE(launcher.launch({plain.string()}));
  EXPECT_FALSE(launcher.launch({"vellora-no-such-program-anywhere"}));
  EXPECT_FALSE(launcher.launch({}));
}
