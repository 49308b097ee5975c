// scripts/lint in a copy of the project with fake clang-format, npx and npm
// on PATH: one run answers for every static check of the tree, and a fault
// that any one of them finds makes the whole run fail.
#include <gtest/gtest.h>

#include "support/script_copy.h"

using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

class LintScript : public vellora::test::ScriptCopyTest {
 protected:
  void SetUp() override {
    copy_scripts({"lint", "layers"});
    write_text(root / "src/README.md", "| Floor | Places |\n|--|--|\n| 2 | a.cpp |\n| 1 | high |\n| 0 | low |\n");
    write_text(root / "src/low/README.md", "Low. May include: no other folder.\n");
    write_text(root / "src/high/README.md", "High. May include: low.\n");
    write_text(root / "src/low/x.h", "int x;\n");
    write_text(root / "src/high/y.h", "#include \"low/x.h\"\n");
    write_text(root / "src/a.cpp", "#include \"high/y.h\"\n");
    write_text(root / "web/src/main.ts", "export {};\n");
    // Each tool notes how it was called and fails while its "<check>-fails" marker exists.
    tool("clang-format", "clang-format");
    tool("npx", "$2");
    tool("npm", "$3");
  }

  // `check` names the check the call runs: a literal, or the argument that names it.
  void tool(const std::string& name, const std::string& check) {
    fake_tool(name, "check=" + check + "\nif [ -f '" + dir.path().string() +
                        "/'\"$check\"-fails ]; then echo \"$check: fault\" >&2; exit 1; fi\n");
  }

  void fail(const std::string& check) { write_text(dir / (check + "-fails"), ""); }

  struct Run {
    int status;
    std::string calls;
  };

  Run lint(const std::string& args = "") {
    int status = run("lint", args).status;
    return {status, calls_made()};
  }
};

// The npm script "lint:layers" runs dependency-cruiser over the front end.
const char* const kChecks[] = {"clang-format", "tsc", "eslint", "lint:layers"};

TEST_F(LintScript, RunsEveryCheckOnACleanTree) {
  Run run = lint();
  EXPECT_EQ(run.status, 0) << run.calls;
  for (const char* check : kChecks) EXPECT_NE(run.calls.find(check), std::string::npos) << check << "\n" << run.calls;
}

TEST_F(LintScript, AnyOneCheckThatFindsAFaultFailsTheRun) {
  for (const char* check : kChecks) {
    SCOPED_TRACE(check);
    for (const char* other : kChecks) fs::remove(dir / (std::string(other) + "-fails"));
    fail(check);
    Run run = lint();
    EXPECT_EQ(run.status, 1) << run.calls;
    // The other checks still run, so one run lists every fault.
    for (const char* other : kChecks) EXPECT_NE(run.calls.find(other), std::string::npos) << other << "\n" << run.calls;
  }
}

TEST_F(LintScript, AnIncludeInTheCoreThatClimbsAFloorFailsTheRun) {
  write_text(root / "src/low/x.h", "#include \"high/y.h\"\n");
  Run run = lint();
  EXPECT_EQ(run.status, 1) << run.calls;
  // The other checks still run.
  for (const char* check : kChecks) EXPECT_NE(run.calls.find(check), std::string::npos) << check << "\n" << run.calls;
}

TEST_F(LintScript, LeavesTheTypesToABuildThatJustCheckedThem) {
  Run run = lint("--no-typecheck");
  EXPECT_EQ(run.status, 0) << run.calls;
  EXPECT_EQ(run.calls.find("tsc"), std::string::npos) << run.calls;
  for (const char* check : {"clang-format", "eslint", "lint:layers"})
    EXPECT_NE(run.calls.find(check), std::string::npos) << check;
}

}  // namespace
