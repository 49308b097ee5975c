// The swap journal's order: every file kept before the one place, the file
// the place replaces among them, nothing kept after it. Each break is a
// panic that moves nothing, where it would otherwise leave an undo that
// cannot take the swap back.
#include "services/lesson_store/swap_journal.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"
#include "util/panic.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

struct SwapJournalTest : ::testing::Test {
  TempDir dir;
  fs::path current = dir / "lesson.json";
  fs::path previous = dir / "lesson.prev.json";
  fs::path temporary = dir / "lesson.json.tmp";
  SwapJournal journal;

  void SetUp() override {
    write_text(current, "old");
    write_text(temporary, "new");
  }
};

TEST_F(SwapJournalTest, KeptThenPlacedIsUndoneToTheOldBytes) {
  ASSERT_TRUE(journal.keep(current));
  ASSERT_TRUE(journal.place(temporary, current));
  EXPECT_EQ(read_text(current), "new");
  ASSERT_TRUE(journal.undo());
  EXPECT_EQ(read_text(current), "old");
  EXPECT_EQ(read_text(temporary), "new");
  EXPECT_FALSE(fs::exists(undo_path(current)));
}

TEST_F(SwapJournalTest, EachBreakOfTheOrderPanicsAndMovesNothingMore) {
  struct Case {
    const char* name;
    std::function<void(SwapJournal&)> before;
    std::function<void(SwapJournal&)> broken;
    const char* current_after;
  } cases[] = {
      {"a place over a file never kept", [this](SwapJournal& j) { ASSERT_TRUE(j.keep(previous)); },
       [this](SwapJournal& j) { (void)j.place(temporary, current); }, "old"},
      {"a keep after the place",
       [this](SwapJournal& j) {
         ASSERT_TRUE(j.keep(current));
         ASSERT_TRUE(j.place(temporary, current));
       },
       [this](SwapJournal& j) { (void)j.keep(previous); }, "new"},
      {"a second place",
       [this](SwapJournal& j) {
         ASSERT_TRUE(j.keep(current));
         ASSERT_TRUE(j.place(temporary, current));
         write_text(temporary, "newer");
       },
       [this](SwapJournal& j) { (void)j.place(temporary, current); }, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(current, "old");
    write_text(temporary, "new");
    SwapJournal j;
    c.before(j);
    EXPECT_THROW(c.broken(j), Panic);
    EXPECT_EQ(read_text(current), c.current_after);
    j.forget();
  }
}

}  // namespace
