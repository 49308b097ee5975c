// scripts/build in a copy of the project with a fake npm and cmake on PATH:
// the front end is built only when something it reads changed, and each
// run prints one line per step, not the tools' own output.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support/script_copy.h"

using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

class BuildScript : public vellora::test::ScriptCopyTest {
 protected:
  void SetUp() override {
    copy_scripts({"build"});
    write_text(root / "web/package.json", R"({"name":"web"})");
    write_text(root / "web/package-lock.json", R"({"lockfileVersion":3})");
    write_text(root / "web/index.html", "<!doctype html>");
    write_text(root / "web/vite.config.ts", "export default {};");
    write_text(root / "web/src/main.ts", "console.log(1);");
    // Both tools talk a lot, as the real ones do; npm fails while "npm-fails" exists.
    // Like the real bundler, npm writes the record of what went into dist/ beside the stamp.
    tool("npm", "if [ -f '" + (dir / "npm-fails").string() + "' ]; then echo 'tsc: error'; exit 1; fi\n" +
                    "mkdir -p ../dist && echo '<html>' > ../dist/index.html\n" +
                    "echo '{}' > ../build/front-end-bundle.json\n");
    tool("cmake", "case \" $* \" in *' -B '*) touch build/build.ninja;; esac\n");
  }

  void tool(const std::string& name, const std::string& body) {
    fake_tool(name, "for i in 1 2 3 4 5 6 7 8 9 10; do echo \"" + name + " says $i\"; done\n" + body);
  }

  struct Run {
    int status;
    std::vector<std::string> lines;
    bool built_web;
  };

  // Its lines, standard output's first.
  Run build() {
    auto done = run("build");
    std::vector<std::string> lines;
    std::istringstream in(done.out + done.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return {done.status, lines, calls_made().find("npm run") != std::string::npos};
  }
};

TEST_F(BuildScript, BuildsTheFrontEndOnlyWhenItsSourcesChanged) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool builds_web;
  } cases[] = {
      {"the first build", [](const fs::path&) {}, true},
      {"nothing changed", [](const fs::path&) {}, false},
      {"still nothing", [](const fs::path&) {}, false},
      {"a source edited", [](const fs::path& r) { write_text(r / "web/src/main.ts", "console.log(2);"); }, true},
      {"a source added", [](const fs::path& r) { write_text(r / "web/src/board/new.ts", "export {};"); }, true},
      {"a source removed", [](const fs::path& r) { fs::remove(r / "web/src/board/new.ts"); }, true},
      {"the page edited", [](const fs::path& r) { write_text(r / "web/index.html", "<!doctype html><p>"); }, true},
      {"the lock file changed", [](const fs::path& r) { write_text(r / "web/package-lock.json", "{}"); }, true},
      {"the bundler settings changed", [](const fs::path& r) { write_text(r / "web/vite.config.ts", "//"); }, true},
      {"the output removed", [](const fs::path& r) { fs::remove_all(r / "dist"); }, true},
      {"the bundler's record removed", [](const fs::path& r) { fs::remove(r / "build/front-end-bundle.json"); }, true},
      {"the core's sources edited only", [](const fs::path& r) { write_text(r / "src/core.cpp", "int x;"); }, false},
  };
  for (const auto& c : cases) {
    c.change(root);
    auto run = build();
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.built_web, c.builds_web) << c.what;
    // One line per step: the front end, configuring (the first time only), compiling.
    EXPECT_GE(run.lines.size(), 2u) << c.what;
    EXPECT_LE(run.lines.size(), 3u) << c.what;
    for (const auto& line : run.lines) EXPECT_TRUE(line.starts_with("build: ")) << c.what << ": " << line;
  }
}

TEST_F(BuildScript, AFailedFrontEndBuildShowsItsOutputAndIsTriedAgain) {
  write_text(dir / "npm-fails", "");
  auto failed = build();
  EXPECT_NE(failed.status, 0);
  std::string text;
  for (const auto& line : failed.lines) text += line + "\n";
  EXPECT_NE(text.find("tsc: error"), std::string::npos) << text;
  EXPECT_NE(text.find("failed"), std::string::npos) << text;

  fs::remove(dir / "npm-fails");
  EXPECT_TRUE(build().built_web);
  EXPECT_FALSE(build().built_web);
}

}  // namespace
