#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/scripts.h"
#include "support/temp_dir.h"

namespace vellora::test {

// Some of the project's scripts copied into a scratch project ("project"),
// run with fake tools first on their PATH that note each call in
// "calls.txt", so a test sees what a script would run without running it.
class ScriptCopyTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path root = dir / "project";
  std::filesystem::path calls = dir / "calls.txt";

  void copy_scripts(std::initializer_list<const char*> names) {
    std::filesystem::create_directories(root / "scripts");
    for (const char* name : names)
      std::filesystem::copy_file(std::filesystem::path(VELLORA_SOURCE_DIR) / "scripts" / name, root / "scripts" / name);
  }

  // A fake tool NAME: notes "NAME ARGS..." in calls.txt, then runs BODY.
  void fake_tool(const std::string& name, const std::string& body) {
    write_script(dir / "bin" / name, "echo \"" + name + " $*\" >> '" + calls.string() + "'\n" + body);
  }

  // Runs the copy's scripts/SCRIPT with ARGS (shell words), the fake tools
  // first on its PATH; calls.txt then holds this run's calls alone.
  ShellRun run(const std::string& script, const std::string& args = "") {
    std::filesystem::remove(calls);
    return run_shell(
        "PATH='" + (dir / "bin").string() + "':\"$PATH\" '" + (root / "scripts" / script).string() + "' " + args,
        dir.path());
  }

  // The calls the last run made, one a line.
  std::string calls_made() const { return std::filesystem::exists(calls) ? read_text(calls) : ""; }
};

}  // namespace vellora::test
