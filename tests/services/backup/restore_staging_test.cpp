// A restore's steps in their order: lessons made ready under library ids no
// two of them share, each holding its place, the commit, then the moves.
// Each break is a panic that moves nothing.
#include "services/backup/restore_staging.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"
#include "util/panic.h"

using namespace vellora;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

struct RestoreStagingOrder : ::testing::Test {
  TempDir dir;

  // Two lessons of a package staged, as the package's reading leaves them.
  void stage(RestoreStaging& staging) {
    ASSERT_TRUE(staging.create());
    write_text(staging.package_dir("les_a") / "lesson.json", "{}");
    write_text(staging.package_dir("les_b") / "lesson.json", "{}");
  }
};

TEST_F(RestoreStagingOrder, InOrderEveryLessonEndsInItsPlace) {
  {
    RestoreStaging staging(dir.path());
    stage(staging);
    for (const char* id : {"les_a", "les_b"}) {
      ASSERT_TRUE(staging.make_ready(id, id));
      ASSERT_TRUE(staging.hold_place(id));
    }
    staging.mark_committed();
    for (const char* id : {"les_a", "les_b"}) ASSERT_TRUE(staging.move_into_place(id));
    staging.discard();
  }
  EXPECT_TRUE(fs::exists(dir / "lessons/les_a/lesson.json"));
  EXPECT_TRUE(fs::exists(dir / "lessons/les_b/lesson.json"));
}

TEST_F(RestoreStagingOrder, EachBreakOfTheOrderPanicsAndNothingStaysInTheLibrary) {
  struct Case {
    const char* name;
    std::function<void(RestoreStaging&)> before;
    std::function<void(RestoreStaging&)> broken;
    // What the case checks once the break has panicked, while the staging lives.
    std::function<void(RestoreStaging&)> after = [](RestoreStaging&) {};
  } cases[] = {
      {"two lessons staged for one library id", [](RestoreStaging& s) { ASSERT_TRUE(s.make_ready("les_a", "les_x")); },
       [](RestoreStaging& s) { (void)s.make_ready("les_b", "les_x"); }},
      {"a place held for a lesson not ready", [](RestoreStaging&) {},
       [](RestoreStaging& s) { (void)s.hold_place("les_a"); }},
      {"the commit before every place is held",
       [](RestoreStaging& s) {
         ASSERT_TRUE(s.make_ready("les_a", "les_a"));
         ASSERT_TRUE(s.hold_place("les_a"));
         ASSERT_TRUE(s.make_ready("les_b", "les_b"));
       },
       [](RestoreStaging& s) { s.mark_committed(); }},
      {"a move before the commit",
       [](RestoreStaging& s) {
         ASSERT_TRUE(s.make_ready("les_a", "les_a"));
         ASSERT_TRUE(s.hold_place("les_a"));
       },
       [](RestoreStaging& s) { (void)s.move_into_place("les_a"); }},
      {"a lesson made ready after the commit",
       [](RestoreStaging& s) {
         ASSERT_TRUE(s.make_ready("les_a", "les_a"));
         ASSERT_TRUE(s.hold_place("les_a"));
         s.mark_committed();
       },
       [](RestoreStaging& s) { (void)s.make_ready("les_b", "les_b"); },
       // No row names it: it stays where the package's reading left it, and
       // the restore, undone, takes everything with it.
       [](RestoreStaging& s) {
         EXPECT_TRUE(fs::exists(s.package_dir("les_b") / "lesson.json"));
         EXPECT_FALSE(fs::exists(s.ready_dir("les_b")));
         s.mark_undone();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RestoreStaging staging(dir.path());
      stage(staging);
      c.before(staging);
      EXPECT_THROW(c.broken(staging), Panic);
      c.after(staging);
    }
    // Not committed, the staging goes with everything it held.
    EXPECT_FALSE(fs::exists(dir / "lessons"));
  }
}

}  // namespace
