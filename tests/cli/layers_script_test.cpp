// scripts/layers over the real tree and over a small tree with planted
// faults: every folder of src/ has a floor in src/README.md's table, an
// include runs only to a lower floor (services folder by folder too), and
// each folder's README states the rule the table gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripts.h"
#include "support/temp_dir.h"

using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

// Runs the layer check as a separate process and judges it by its exit status and the wording of
// what it prints. Two tests work on the project's own sources, one in place and one on a copy; the
// others use a small tree that the fixture plants anew for each test. The fault tests write a
// file, run the check, look for the message and then put the file back. That last step matters: a
// fault left behind would keep the status at 1 for the next case, whatever it planted.
struct Layers {
  int status;
  std::string out;
};

// scripts/layers over the tree in ROOT; what it said on both its streams.
Layers layers(const fs::path& root, const TempDir& dir, const std::string& args = "") {
  // The script comes from the project's own tree even when `root` is a copy or a planted one.
  // `args` is left unquoted at the end, so it may be empty or hold several words.
  auto run = vellora::test::run_shell(
      "'" + (fs::path(VELLORA_SOURCE_DIR) / "scripts/layers").string() + "' --root '" + root.string() + "' " + args,
      dir.path());
  // Both streams are joined, so a test need not know on which one a message was printed.
  return {run.status, run.out + run.err};
}

class LayersScript : public ::testing::Test {
 protected:
  TempDir dir;
  // Two levels below `dir`: "tree" stands for the checkout, which leaves room in `dir` for files
  // outside it.
  fs::path src = dir / "tree/src";

  // Five floors, two services side by side on one, a folder beside a service,
  // every folder with its rule.
  void SetUp() override {
    // A place may include only places with a lower number, and a dot separates places that share a
    // floor. So ipc on 2 may use services/document on 1, but not services/library, which is also
    // on 2.
    write_text(src / "README.md",
               "| Floor | Places | What |\n|--:|--|--|\n| 4 | main.cpp | entry |\n| 3 | lib | core |\n"
               "| 2 | services/library · ipc | rows and files · transport |\n"
               "| 1 | services/document · services/feedback | two of a floor |\n| 0 | util | helpers |\n");
    write_text(src / "util/README.md", "Helpers. May include: no other folder.\n");
    // One README speaks for all the services and names only folders outside services/. What one
    // service may include of another is left to the floors.
    write_text(src / "services/README.md", "Services. May include: util.\n");
    write_text(src / "lib/README.md", "The core. May include: util, services, ipc.\n");
    // Only two of the three services lie below ipc, so they are spelled out. lib stands above all
    // three and may say just "services".
    write_text(src / "ipc/README.md", "Transport. May include: util, services/document, services/feedback.\n");
    write_text(src / "ipc/frame.h", "#include \"util/text.h\"\n");
    write_text(src / "util/text.h", "#pragma once\n");
    // An include within the same place passes, though both files are on one floor.
    write_text(src / "services/document/doc.h", "#include \"services/document/other.h\"\n#include \"util/text.h\"\n");
    write_text(src / "services/document/other.h", "#pragma once\n");
    // System headers, and text that only looks like an include, pass.
    write_text(src / "services/feedback/feedback.h",
               "#include <string>\n#include <sqlite3.h>\nconst char* a = \"//\"; int n = 1'000;\n"
               "const char* b = R\"x(\n#include \"lib/core.h\"\n)x\";\n/*\n#include \"lib/core.h\"\n*/\n");
    // Targets for the planted faults: one inside the checkout but outside src/, the other outside
    // the checkout. The clean tree includes neither.
    write_text(dir / "tree/tools/serve.h", "#pragma once\n");
    write_text(dir / "elsewhere/outside.h", "#pragma once\n");
    // A service may use another one on a lower floor, here 2 to 1.
    write_text(src / "services/library/library.h", "#include \"services/document/doc.h\"\n");
    // These two includes are the counts that the graph test expects on lib's line.
    write_text(src / "lib/core.cpp", "#include \"services/library/library.h\"\n#include \"util/text.h\"\n");
    write_text(src / "main.cpp", "#include \"lib/core.h\"\n");
    write_text(src / "lib/core.h", "#pragma once\n");
  }

  Layers check(const std::string& args = "") { return layers(dir / "tree", dir, args); }
};

TEST(LayersOfTheTree, EveryIncludeOfSrcRunsDownward) {
  TempDir dir;
  Layers run = layers(VELLORA_SOURCE_DIR, dir);
  EXPECT_EQ(run.status, 0) << run.out;
  // The space before the 0 keeps a count such as 10 from matching.
  EXPECT_NE(run.out.find(" 0 includes that climb"), std::string::npos) << run.out;
}

// The real table keeps each place from what its README says it does not use:
// the transport knows no service but the configuration, and the places that
// stood higher than they needed no longer reach the floors they skipped.
TEST(LayersOfTheTree, AnIncludeThatAFolderDoesNotNeedIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  // The faults go into a copy, so the project's own files are never written to.
  fs::copy(fs::path(VELLORA_SOURCE_DIR) / "src", dir / "tree/src", fs::copy_options::recursive);
  struct Case {
    fs::path file;
    std::string include;
    // Part of the expected message. It holds floor numbers of the real table, so renumbering the
    // floors there means changing these texts too.
    std::string found;
  } cases[] = {
      {"ipc/dispatcher.h", "services/state/app_state.h", "ipc (floor 4) may include only floors below 4"},
      {"ipc/dispatcher.h", "services/document/ids.h", "and services/document is on floor 4"},
      {"services/erase/erase.h", "services/library/library.h", "services/erase (floor 7) may include only"},
      {"services/ai_proxy/ai_request.h", "services/index_db/index_db.h", "services/ai_proxy (floor 5) may include"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string() + " includes " + c.include);
    // The header must exist, so that the refusal is about floors and the case does not outlive a
    // renamed file.
    ASSERT_TRUE(fs::exists(dir / "tree/src" / c.include));
    fs::path file = dir / "tree/src" / c.file;
    std::string before = read_text(file);
    // Added after the file's own text, so its other includes stay and the new line is the only
    // fault.
    write_text(file, before + "#include \"" + c.include + "\"\n");
    Layers run = layers(dir / "tree", dir);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.found), std::string::npos) << run.out;
    // Two cases use ipc/dispatcher.h, so the second must find it without the first one's include.
    write_text(file, before);
  }
}

// The ground for the fault tests: as the planted tree passes by itself, a status of 1 there comes
// from the fault.
TEST_F(LayersScript, ACleanTreePasses) {
  Layers run = check();
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(LayersScript, EachPlantedFaultIsFoundAndFailsTheRun) {
  struct Case {
    const char* name;
    // Relative to src/. It may name a new file or one that SetUp wrote, whose text is then
    // replaced for the one run.
    fs::path file;
    std::string text;
    std::string found;
  } cases[] = {
      {"an include that climbs", "util/clock.h", "#include \"lib/core.h\"\n",
       "src/util/clock.h:1: includes \"lib/core.h\": util (floor 0) may include only floors below 0"},
      {"a service that includes one above it", "services/document/scan.h",
       "#pragma once\n#include \"services/library/library.h\"\n",
       "src/services/document/scan.h:2: includes \"services/library/library.h\""},
      {"two services of one floor", "services/feedback/queue.h", "#include \"services/document/doc.h\"\n",
       "services/feedback (floor 1) may include only floors below 1, and services/document is on floor 1"},
      {"a folder with no floor", "desktop/run.cpp", "#include \"lib/core.h\"\n", "src/desktop has no floor"},
      {"a service with no floor", "services/update/update.h", "#pragma once\n", "src/services/update has no floor"},
      {"a folder's README with another rule", "lib/README.md", "The core. May include: util.\n",
       "src/lib/README.md does not end its first line with \"May include: util, services, ipc.\""},
      {"a README that names a folder only some of whose places lie below", "ipc/README.md",
       "Transport. May include: util, services.\n",
       "src/ipc/README.md does not end its first line with "
       "\"May include: util, services/document, services/feedback.\""},
      // The spellings the compiler accepts are found as it finds them.
      {"a climb beside the file", "services/document/scan.h", "#include \"../library/library.h\"\n",
       "src/services/document/scan.h:1: includes \"../library/library.h\" (src/services/library/library.h): "
       "services/document (floor 1) may include only floors below 1, and services/library is on floor 2"},
      {"a climb in angle brackets", "services/document/scan.h", "#include <services/library/library.h>\n",
       "src/services/document/scan.h:1: includes <services/library/library.h>: services/document (floor 1)"},
      {"a climb with no space", "services/document/scan.h", "#include\"services/library/library.h\"\n",
       "src/services/document/scan.h:1: includes \"services/library/library.h\": services/document (floor 1)"},
      {"a climb behind a comment and a spliced line", "services/document/scan.h",
       "#pragma once\n#/* a */include \\\n  \"services/library/library.h\" // b\n",
       "src/services/document/scan.h:2: includes \"services/library/library.h\": services/document (floor 1)"},
      {"a climb from a header not named .h", "services/document/rows.inc", "%:include \"lib/core.h\"\n",
       "src/services/document/rows.inc:1: includes \"lib/core.h\": services/document (floor 1)"},
      {"an include named by a macro", "util/clock.h", "#define CORE \"lib/core.h\"\n#include CORE\n",
       "src/util/clock.h:2: includes CORE, which names no header this check can follow"},
      {"an include that leaves src/", "util/clock.h", "#include \"../../tools/serve.h\"\n",
       "src/util/clock.h:1: includes \"../../tools/serve.h\", which is tools/serve.h, outside src/"},
      // A file of this machine outside the checkout, however it is reached.
      {"an include by absolute path", "util/clock.h", "#include \"" + (dir / "elsewhere/outside.h").string() + "\"\n",
       "src/util/clock.h:1: includes \"" + (dir / "elsewhere/outside.h").string() +
           "\", which names a file by its absolute path"},
      {"a system header by absolute path", "util/clock.h", "#include </usr/include/sqlite3.h>\n",
       "src/util/clock.h:1: includes </usr/include/sqlite3.h>, which names a file by its absolute path"},
      {"an include that leaves the checkout", "util/clock.h", "#include \"../../../elsewhere/outside.h\"\n",
       "src/util/clock.h:1: includes \"../../../elsewhere/outside.h\", which is " +
           (dir / "elsewhere/outside.h").string() + ", outside the checkout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = src / c.file;
    // An empty text stands for a file that was not there. No case plants over an existing empty
    // file, so the two are not confused.
    std::string before = fs::exists(file) ? read_text(file) : "";
    write_text(file, c.text);
    Layers run = check();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.found), std::string::npos) << run.out;
    // A file the case created is removed and one it replaced gets its old text back, so the next
    // run starts from the clean tree.
    if (before.empty()) fs::remove(file);
    else write_text(file, before);
  }
  // A missing README cannot be written as a case above, since those only plant text. It comes last
  // because it is not put back.
  fs::remove(src / "util/README.md");
  Layers run = check();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("src/util/README.md is missing"), std::string::npos) << run.out;
}

// A file the check does not read (a README, a file of a place with no floor)
// would carry a climb past it into every file that includes it, so no file
// may include one, whatever it holds and however the include is spelled.
TEST_F(LayersScript, AnIncludeOfAFileTheCheckDoesNotReadIsRefused) {
  struct Case {
    const char* name;
    // The file the check passes over. Most cases give it a climbing include, which would reach lib
    // through whatever file includes it.
    fs::path unread;
    std::string unread_text;
    // The file that includes the unread one, and the one the message must point at.
    fs::path file;
    std::string text;
    std::string found;
  } cases[] = {
      {"a note beside the file that holds a climb", "util/notes.md", "#include \"lib/core.h\"\n", "util/clock.h",
       "#include \"notes.md\"\n",
       "src/util/clock.h:1: includes \"notes.md\", which is src/util/notes.md, a file whose includes this check "
       "does not read"},
      {"the same note from another folder", "util/notes.md", "#include \"lib/core.h\"\n", "services/document/scan.h",
       "#pragma once\n#include <util/notes.md>\n",
       "src/services/document/scan.h:2: includes <util/notes.md>, which is src/util/notes.md"},
      {"the note by a path that climbs out and back", "util/notes.md", "#include \"lib/core.h\"\n", "util/clock.h",
       "#include \"../util/notes.md\"\n", "includes \"../util/notes.md\", which is src/util/notes.md"},
      {"a README that holds no include", "util/README.md", "Helpers. May include: no other folder.\n", "lib/core.cpp",
       "#include \"util/README.md\"\n", "src/lib/core.cpp:1: includes \"util/README.md\", which is src/util/README.md"},
      {"a file of a place with no floor", "desktop/run.h", "#include \"lib/core.h\"\n", "util/clock.h",
       "#include \"desktop/run.h\"\n",
       "src/util/clock.h:1: includes \"desktop/run.h\", which is src/desktop/run.h, a file whose includes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path unread = src / c.unread, file = src / c.file;
    // Both files are remembered, since either may be one SetUp wrote: the README case touches
    // util/README.md and lib/core.cpp. It writes the README's usual text, so only the include of
    // it is at fault.
    std::string unread_before = fs::exists(unread) ? read_text(unread) : "";
    std::string before = fs::exists(file) ? read_text(file) : "";
    write_text(unread, c.unread_text);
    write_text(file, c.text);
    Layers run = check();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.found), std::string::npos) << run.out;
    // The same rule for both files: an empty text means the file was not there before and is
    // removed.
    for (const auto& [path, text] : {std::pair{unread, unread_before}, std::pair{file, before}}) {
      if (text.empty()) fs::remove(path);
      else write_text(path, text);
    }
  }
  // Shows that every case was undone. Only the file is removed from desktop/, so this also shows
  // that an empty folder without a floor is no fault.
  EXPECT_EQ(check().status, 0);
}

TEST_F(LayersScript, TheGraphListsEachPlaceTopDownAndMarksAClimb) {
  // The one climb of this tree, from floor 0 to floor 3, for the graph to mark.
  write_text(src / "util/clock.h", "#include \"lib/core.h\"\n");
  Layers run = check("--graph");
  // Drawing the graph does not replace the verdict: a climb still fails the run.
  EXPECT_EQ(run.status, 1);
  // Each line gives the floor, the place, and the places it includes with their counts; "!" marks
  // a climb. The place's column is 19 wide, the 17 letters of services/document and two spaces,
  // hence 16 spaces after lib and 15 after util. The include of other.h within services/document
  // is not listed.
  for (const std::string line :
       {" 3  lib" + std::string(16, ' ') + "services/library×1 util×1\n",
        std::string(" 1  services/document  util×1\n"), " 0  util" + std::string(15, ' ') + "lib!×1\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // The highest floor is printed first, so lib on 3 must come before util on 0.
  EXPECT_LT(run.out.find(" 3  lib"), run.out.find(" 0  util"));
}

}  // namespace
