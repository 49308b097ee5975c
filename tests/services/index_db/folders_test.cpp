/*
 * Tests the folder functions of the index against a database: creating, renaming, deleting and
 * listing folders, and what deletion does to the lessons inside. Results are checked twice where
 * it matters, through the returned values and through SQL on the tables, which also shows columns
 * and deleted rows that the functions leave out. Refusals are checked by code and message, and
 * often by a row count proving that nothing was stored.
 */
#include "services/index_db/folders.h"

#include <gtest/gtest.h>

#include "services/index_db/lessons.h"
#include "support/index_fixture.h"

using namespace vellora;
using vellora::test::make_lesson;

namespace {

class FoldersTest : public vellora::test::IndexTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
  // caller gets an empty Folder, so its own comparisons fail instead of the test crashing.
  Folder create(std::string_view id, std::optional<std::string_view> parent = std::nullopt,
                std::string_view name = "Toán", std::int64_t now = 1000) {
    auto made = index_create_folder(db(), id, parent, name, now);
    EXPECT_TRUE(made) << id << ": " << (made ? "" : made.error().message);
    return made.value_or(Folder{});
  }
  // Counts rows marked deleted too, unlike the list.
  std::int64_t folder_count() { return scalar("SELECT COUNT(*) FROM folders"); }
};

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

TEST_F(FoldersTest, CreateReturnsTheStoredFolder) {
  auto made = create("fld_a", std::nullopt, "  Lớp 6  ", 4242);
  // The name is stored trimmed, a folder without a parent has depth 1, and the first among its
  // siblings has sort order 0.
  Folder expected{"fld_a", std::nullopt, "Lớp 6", 1, std::nullopt, 0, 4242};
  EXPECT_EQ(made, expected);
  auto list = index_list_folders(db());
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<Folder>{expected});
  EXPECT_EQ(scalar("SELECT created_at_ms FROM folders"), 4242);
  EXPECT_EQ(scalar("SELECT sync_version FROM folders"), 0);
}

TEST_F(FoldersTest, SiblingsGetIncreasingSortOrders) {
  EXPECT_EQ(create("fld_a").sort_order, 0);
  EXPECT_EQ(create("fld_b").sort_order, 1);
  EXPECT_EQ(create("fld_c").sort_order, 2);
  ASSERT_TRUE(index_delete_folder(db(), "fld_b"));
  // The next order is one past the highest left, not the number of siblings. With 0 and 2
  // remaining, a count would give 2 and collide with "fld_c"; the gap at 1 stays open.
  EXPECT_EQ(create("fld_d").sort_order, 3);
  // Children count separately from the top level.
  EXPECT_EQ(create("fld_a1", "fld_a").sort_order, 0);
  EXPECT_EQ(create("fld_a2", "fld_a").sort_order, 1);
  EXPECT_EQ(create("fld_c1", "fld_c").sort_order, 0);
}

TEST_F(FoldersTest, NameRule) {
  // Names are trimmed before they are measured, and the ideographic space U+3000 is trimmed like
  // the ASCII ones, so all three are empty.
  for (std::string_view bad : {"", "   ", "\t\n\u3000"}) {
    auto made = index_create_folder(db(), "fld_a", std::nullopt, bad, 1);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::Input);
    EXPECT_EQ(made.error().message, "Tên thư mục phải từ 1 đến 120 ký tự");
    EXPECT_FALSE(made.error().retryable);
  }
  // "ệ" is one code point of three bytes.
  EXPECT_EQ(create("fld_120", std::nullopt, repeat("ệ", 120)).name, repeat("ệ", 120));
  auto long_name = index_create_folder(db(), "fld_121", std::nullopt, repeat("ệ", 121), 1);
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().message, "Tên thư mục phải từ 1 đến 120 ký tự");
  EXPECT_EQ(folder_count(), 1);
}

TEST_F(FoldersTest, FourLevelsAndNoFifth) {
  create("fld_1");
  // A folder's depth is its parent's plus one, which is how the fifth level is recognised below.
  EXPECT_EQ(create("fld_2", "fld_1").depth, 2);
  EXPECT_EQ(create("fld_3", "fld_2").depth, 3);
  auto fourth = create("fld_4", "fld_3");
  EXPECT_EQ(fourth.depth, 4);
  EXPECT_EQ(fourth.parent_id, "fld_3");
  auto fifth = index_create_folder(db(), "fld_5", "fld_4", "Quá sâu", 1);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().code, ErrorCode::Input);
  EXPECT_EQ(fifth.error().message, "Thư mục chỉ lồng tối đa 4 cấp");
  EXPECT_FALSE(fifth.error().retryable);
  ASSERT_EQ(fifth.error().detail.size(), 1u);
  EXPECT_EQ(fifth.error().detail.at("maxDepth"), DetailValue(4.0));
  EXPECT_EQ(folder_count(), 4);
}

TEST_F(FoldersTest, ParentMustExist) {
  auto made = index_create_folder(db(), "fld_a", "fld_missing", "Toán", 1);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, ErrorCode::NotFound);
  EXPECT_EQ(made.error().message, "Thư mục cha không tồn tại");
  EXPECT_FALSE(made.error().retryable);
  // A row marked deleted counts as absent.
  create("fld_gone");
  ASSERT_TRUE(db().exec("UPDATE folders SET deleted_at_ms = 1 WHERE id = 'fld_gone'"));
  auto under_deleted = index_create_folder(db(), "fld_b", "fld_gone", "Toán", 1);
  ASSERT_FALSE(under_deleted);
  EXPECT_EQ(under_deleted.error().code, ErrorCode::NotFound);
  // The one row is "fld_gone", still in the table though marked; neither refused folder was added.
  EXPECT_EQ(folder_count(), 1);
}

TEST_F(FoldersTest, IdsAreCheckedInOrder) {
  count_statements();
  // Each call breaks more than one rule where it can, so the error code tells which check ran
  // first: here both the id and the name are bad.
  auto bad_id = index_create_folder(db(), "fld a", std::nullopt, "", 1);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().code, ErrorCode::Id);  // before the name
  auto bad_name = index_create_folder(db(), "fld_a", "bad/parent", " ", 1);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().code, ErrorCode::Input);  // the name before the parent
  auto bad_parent = index_create_folder(db(), "fld_a", "bad/parent", "Toán", 1);
  ASSERT_FALSE(bad_parent);
  EXPECT_EQ(bad_parent.error().code, ErrorCode::Id);
  // All three refusals came before any SQL ran, so bad arguments cost no query.
  EXPECT_EQ(statements(), 0);
  for (auto result : {index_rename_folder(db(), "", "Tên", 1), index_delete_folder(db(), "é")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Id);
  }
}

TEST_F(FoldersTest, TakenIdIsAConstraintError) {
  create("fld_a");
  auto again = index_create_folder(db(), "fld_a", std::nullopt, "Khác", 2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::Input);
  // The first folder keeps its name: a taken id neither replaces nor updates the row.
  EXPECT_EQ(text("SELECT name FROM folders"), "Toán");
}

TEST_F(FoldersTest, RenameKeepsEverythingButNameAndTime) {
  create("fld_a");
  auto child = create("fld_b", "fld_a", "Con", 1000);
  ASSERT_TRUE(index_rename_folder(db(), "fld_b", "  Hình học  ", 5000));
  auto list = index_list_folders(db());
  ASSERT_TRUE(list);
  // The expected folder is the created one with two fields changed, so a change to any other field
  // fails the comparison. It is second in the list because depth 2 follows depth 1.
  child.name = "Hình học";
  child.updated_at_ms = 5000;
  EXPECT_EQ(list->at(1), child);
  auto blank = index_rename_folder(db(), "fld_b", " ", 6000);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Tên thư mục phải từ 1 đến 120 ký tự");
  auto missing = index_rename_folder(db(), "fld_missing", "Tên", 6000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "Không tìm thấy thư mục");
  EXPECT_FALSE(missing.error().retryable);
}

TEST_F(FoldersTest, DeleteTakesTheSubtreeAndMovesItsLessonsToTheRoot) {
  create("fld_top");
  create("fld_mid", "fld_top");
  create("fld_low", "fld_mid");
  create("fld_other");
  int n = 0;
  // One lesson goes into each folder in turn, so "les_2" is in "fld_low", the deepest, and "les_3"
  // is in "fld_other", outside the deleted subtree.
  for (const char* folder : {"fld_top", "fld_mid", "fld_low", "fld_other"}) {
    auto m = make_lesson("les_" + std::to_string(n++), "Bài", 1000);
    m.folder_id = folder;
    ASSERT_TRUE(index_upsert_lesson(db(), m, ""));
  }
  // A trashed lesson must be moved to the root too, and must stay trashed.
  ASSERT_TRUE(index_trash_lesson(db(), "les_2", 3000));

  ASSERT_TRUE(index_delete_folder(db(), "fld_top"));
  auto list = index_list_folders(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, "fld_other");
  for (const char* id : {"les_0", "les_1", "les_2"}) {
    auto m = index_get_lesson(db(), id);
    ASSERT_TRUE(m && *m) << id;
    EXPECT_EQ((*m)->folder_id, std::nullopt) << id;
    // Losing the folder does not count as an edit of the lesson: its time stays at 1000, and the
    // sync version checked below stays at 0.
    EXPECT_EQ((*m)->updated_at_ms, 1000) << id;
  }
  EXPECT_TRUE((*index_get_lesson(db(), "les_2"))->is_trashed);
  EXPECT_EQ((*index_get_lesson(db(), "les_3"))->folder_id, "fld_other");
  EXPECT_EQ(scalar("SELECT MAX(sync_version) FROM lessons_index"), 0);

  // Deleting a folder that is not there succeeds, whereas renaming one is a NotFound error.
  EXPECT_TRUE(index_delete_folder(db(), "fld_missing"));
}

TEST_F(FoldersTest, ListIsFlatByDepthThenSortOrderThenName) {
  EXPECT_TRUE(index_list_folders(db()).value().empty());
  create("fld_b");
  create("fld_a");
  create("fld_b1", "fld_b", "Z");
  create("fld_a1", "fld_a", "B");
  // Same sort order among siblings of different parents: by name.
  ASSERT_TRUE(db().exec("UPDATE folders SET sort_order = 0 WHERE id = 'fld_a1'"));
  create("fld_a1x", "fld_a1");
  // Inserted by hand with a deletion time, this top-level row must not appear in the list.
  ASSERT_TRUE(
      db().exec("INSERT INTO folders (id, parent_id, name, depth, created_at_ms, updated_at_ms, "
                "deleted_at_ms) VALUES ('fld_hidden', NULL, 'Ẩn', 1, 1, 1, 5)"));
  auto list = index_list_folders(db());
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& f : *list) ids.push_back(f.id);
  // Depth comes before parentage: "fld_a1" is not placed right after a subtree but among all of
  // depth 2, where its name "B" puts it ahead of "Z", though "fld_b1" was created earlier.
  EXPECT_EQ(ids, (std::vector<std::string>{"fld_b", "fld_a", "fld_a1", "fld_b1", "fld_a1x"}));
}
