// An update installed while the program runs: the program file replaced
// under a link as an install replaces it, a package database's status file
// listing the new version, and the downloads folder of a real data folder.
#include "services/update/installed_program.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/program_restart.h"
#include "services/config/app_version.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"
#include "util/read_file.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

std::string status_entry(std::string_view package, std::string_view status, std::string_view version) {
  return "Package: " + std::string(package) + "\nStatus: " + std::string(status) +
         "\nDescription: a program\n with a second line: Version: 9.9.9\nVersion: " + std::string(version) + "\n\n";
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The program file as an install leaves it: a new file renamed over the old.
void install_over(const fs::path& program) {
  write_text(program.string() + ".new", "new program");
  fs::rename(program.string() + ".new", program);
}

struct InstalledNews : vellora::test::CommandFixture {
  fs::path program = dir / "bin/vellora";
  fs::path link = dir / "exe";
  fs::path status = dir / "status";

  void SetUp() override {
    write_text(program, "old program");
    // A running program keeps its file: its inode is not given to a new one.
    fs::create_hard_link(program, dir / "running");
    fs::create_symlink(program, link);
    write_text(status, status_entry("vellora", "install ok installed", "2.0.0~beta.2"));
    Config config;
    config.update_program_link = link.string();
    config.update_package_database = dir.path().string();
    start(config);
  }
  nlohmann::json news() { return ok("update_installed")["version"]; }
};

}  // namespace

// The news comes once the file under the running program has been replaced
// and the package database lists a newer version there; it is told once,
// and the downloaded package it came from (and any older one) goes, while a
// newer download and other files stay.
TEST_F(InstalledNews, AnInstallOverTheRunningProgramIsToldOnceAndItsPackageRemoved) {
  ASSERT_EQ(std::string(kAppVersion), "2.0.0-beta.2");
  const fs::path updates = data / "updates";
  for (auto name : {"Vellora-2.1.0-update.deb", "Vellora-2.0.9-update.deb", "Vellora-3.0.0-update.deb", "notes.txt",
                    "Vellora-next-update.deb"})
    write_text(updates / name, "x");

  // Listed newer, but the running file is still the one on disk (a program
  // started from a build folder beside an installed package): nothing.
  write_text(status, status_entry("other", "install ok installed", "7.0") +
                         status_entry("vellora", "install ok installed", "1:2.1.0"));
  EXPECT_TRUE(news().is_null());

  install_over(program);
  EXPECT_EQ(news(), "2.1.0");
  EXPECT_EQ(names_in(updates),
            (std::vector<std::string>{"Vellora-3.0.0-update.deb", "Vellora-next-update.deb", "notes.txt"}));
  EXPECT_TRUE(news().is_null());
  // Told nothing of the asking itself: it is asked whenever the window comes forward.
  EXPECT_TRUE(logged().empty());

  // A later install of a newer version is news again.
  install_over(program);
  write_text(status, status_entry("vellora", "install ok installed", "2.2.0"));
  EXPECT_EQ(news(), "2.2.0");
}

// What the database says is news only when it lists a newer version as
// installed; a removed program file counts as replaced.
TEST_F(InstalledNews, OnlyANewerInstalledVersionIsNews) {
  fs::remove(program);
  for (const auto& listed : {status_entry("vellora", "install ok installed", "2.0.0~beta.2"),
                             status_entry("vellora", "install ok installed", "1.9.0"),
                             status_entry("vellora", "deinstall ok config-files", "2.1.0"),
                             status_entry("vellora-extra", "install ok installed", "2.1.0"),
                             std::string("Package: vellora\nStatus: install ok installed\n")}) {
    write_text(status, listed);
    EXPECT_TRUE(news().is_null()) << listed;
  }
  fs::remove(status);
  EXPECT_TRUE(news().is_null());
  write_text(status, status_entry("vellora", "install ok installed", "2.0.0"));
  EXPECT_EQ(news(), "2.0.0");
}

// A launch that handed over said its version: newer is news once, older or
// the same is not.
TEST_F(InstalledNews, ANewerLaunchThatHandedOverIsNews) {
  auto& installed = core->state().installed;
  installed.launched("2.0.0-beta.1");
  installed.launched("2.0.0-beta.2");
  EXPECT_TRUE(news().is_null());
  installed.launched("2.0.1");
  EXPECT_EQ(news(), "2.0.1");
  installed.launched("2.0.1");
  EXPECT_TRUE(news().is_null());
}

// The restart is asked for through a command and waits for the window to
// close; the program to start is the file at the running program's path.
TEST_F(InstalledNews, ARestartIsRecordedForTheClose) {
  EXPECT_FALSE(core->state().installed.restart_requested());
  EXPECT_TRUE(ok("update_restart").is_null());
  EXPECT_TRUE(core->state().installed.restart_requested());
  EXPECT_EQ(core->state().installed.program_path(), program);
}

// At start, a downloaded package that is not newer than the program itself
// has been installed or overtaken, and is removed.
TEST(InstalledPackages, AStartRemovesDownloadsNotNewerThanItself) {
  vellora::test::TempDir dir;
  const fs::path updates = dir / "data/updates";
  for (auto name : {"Vellora-2.0.0-beta.2-update.deb", "Vellora-1.0.0-update.deb", "Vellora-2.0.0-update.deb"})
    write_text(updates / name, "x");
  auto core = Core::create(dir / "data", std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core);
  EXPECT_EQ(names_in(updates), std::vector<std::string>{"Vellora-2.0.0-update.deb"});
}

// The restart replaces the process with the file now on disk, given the
// arguments this process was started with; when that cannot start, it says
// so and gives a failing status.
TEST(ProgramRestart, TheProgramOnDiskStartsWithTheSameArguments) {
  vellora::test::TempDir dir;
  const fs::path program = dir / "vellora";
  const fs::path record = dir / "record";
  write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  auto own = read_file("/proc/self/cmdline");
  ASSERT_TRUE(own);
  std::string expected = program.string() + "\n";
  for (std::size_t start = own->find('\0') + 1; start < own->size();) {
    std::size_t end = own->find('\0', start);
    expected += own->substr(start, end - start) + "\n";
    start = end + 1;
  }
  auto run = [](const fs::path& target) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(exec_program_again(target));
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  int status = run(program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(record), expected);
  status = run(dir / "gone");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
}
