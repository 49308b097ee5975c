#include <gtest/gtest.h>

#include "services/assets/asset_store.h"
#include "services/document/ids.h"
#include "services/document/sha256.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "services/index_db/search.h"
#include "services/library/library.h"
#include "services/state/startup_repairs.h"
#include "support/index_fixture.h"
#include "support/temp_dir.h"

using namespace vellora;
namespace fs = std::filesystem;

namespace {

std::string doc(const std::string& id, const std::string& title, const std::string& mode = "paged") {
  return R"({"schemaVersion":2,"id":")" + id + R"(","title":")" + title + R"(","mode":")" + mode +
         R"(","pages":[{"id":"p","strokes":[1,2]}],"infiniteBoard":{"strokes":[3]}})";
}

class LibraryTest : public vellora::test::IndexTest {
 protected:
  vellora::test::TempDir data;
  AssetStore assets{Config{}};
  LessonStore store{data.path(), assets, Config{}};
  LibraryService library{store};
  LessonMeta row(const std::string& id) { return index_get_lesson(db(), id).value().value(); }
};

}  // namespace

TEST_F(LibraryTest, SaveIndexesTheDocumentAndKeepsFolderAndPin) {
  ASSERT_TRUE(index_create_folder(db(), "fld_a", std::nullopt, "A", 1));
  std::string long_title(250, 'x');
  auto saved = library.save(db(), "les_1", doc("les_1", long_title, "Infinite"), "fld_a", 1000);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->stroke_count, 3);
  EXPECT_EQ(saved->saved_at_ms, 1000);
  auto meta = row("les_1");
  EXPECT_EQ(meta.title, std::string(200, 'x'));
  EXPECT_EQ(meta.board_mode, "paged");
  EXPECT_EQ(meta.folder_id, "fld_a");
  EXPECT_EQ(meta.checksum_sha256, saved->checksum_sha256);

  ASSERT_TRUE(index_pin_lesson(db(), "les_1", true));
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "   "), std::nullopt, 2000));
  meta = row("les_1");
  EXPECT_EQ(meta.title, "Sổ chưa đặt tên");
  EXPECT_EQ(meta.folder_id, "fld_a");
  EXPECT_TRUE(meta.is_pinned);
  EXPECT_EQ(meta.created_at_ms, 1000);
  EXPECT_EQ(meta.updated_at_ms, 2000);
}

TEST_F(LibraryTest, SaveWithABadIdTouchesNoFileAndNoRow) {
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "kept"), std::nullopt, 1));
  const std::string kept = vellora::test::read_text(data / "lessons/les_1/lesson.json");
  struct Case {
    std::string id;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {"les_1", "../fld"}, {"les_1", ""}, {"les_1", "fld a"}, {"les_1", std::string(129, 'f')}, {"les 1", "fld_a"},
  };
  for (const auto& c : cases) {
    auto refused = library.save(db(), c.id, doc(c.id, "changed"), c.folder, 2);
    ASSERT_FALSE(refused) << c.id << " " << c.folder.value_or("-");
    EXPECT_EQ(refused.error().code, ErrorCode::Id);
    EXPECT_EQ(refused.error().message, "Mã không hợp lệ");
    EXPECT_EQ(vellora::test::read_text(data / "lessons/les_1/lesson.json"), kept);
    EXPECT_FALSE(fs::exists(data / "lessons/les_1/lesson.prev.json"));
    EXPECT_EQ(row("les_1").updated_at_ms, 1);
  }
}

TEST_F(LibraryTest, TrashRulesForSaveAndDeleteForever) {
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "a"), std::nullopt, 1));
  EXPECT_EQ(library.delete_forever(db(), "les_1").error().message, "Chỉ xoá vĩnh viễn sổ đã nằm trong Thùng rác");
  EXPECT_EQ(library.delete_forever(db(), "les_none").error().code, ErrorCode::NotFound);
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 5));
  auto refused = library.save(db(), "les_1", doc("les_1", "b"), std::nullopt, 6);
  EXPECT_EQ(refused.error().message, "Sổ đang trong Thùng rác, hãy khôi phục trước khi sửa");
  EXPECT_NE(vellora::test::read_text(data / "lessons/les_1/lesson.json").find("\"a\""), std::string::npos);
  ASSERT_TRUE(library.delete_forever(db(), "les_1"));
  EXPECT_FALSE(fs::exists(data / "lessons/les_1"));
  EXPECT_FALSE(*index_get_lesson(db(), "les_1"));
}

TEST_F(LibraryTest, PurgeRemovesOnlyExpiredTrash) {
  ASSERT_TRUE(library.save(db(), "les_old", doc("les_old", "a"), std::nullopt, 1));
  ASSERT_TRUE(library.save(db(), "les_new", doc("les_new", "b"), std::nullopt, 1));
  ASSERT_TRUE(index_trash_lesson(db(), "les_old", 10));
  ASSERT_TRUE(index_trash_lesson(db(), "les_new", 20));
  EXPECT_EQ(library.purge_expired_trash(db(), 10 + kTrashRetentionMs - 1).value(), std::vector<std::string>{});
  EXPECT_EQ(library.purge_expired_trash(db(), 10 + kTrashRetentionMs).value(), std::vector<std::string>{"les_old"});
  EXPECT_FALSE(fs::exists(data / "lessons/les_old"));
  EXPECT_TRUE(fs::exists(data / "lessons/les_new"));
}

TEST_F(LibraryTest, ReconcileIndexesFoldersWithoutRowsAndSkipsDamage) {
  vellora::test::write_text(data / "lessons/les_a/lesson.json", doc("les_a", "Đại số"));
  vellora::test::write_text(data / "lessons/les_b/lesson.json", "{broken");
  vellora::test::write_text(data / "lessons/les_c/lesson.json.tmp", doc("les_c", "tmp"));
  EXPECT_EQ(library.reconcile(db(), 7).value(), 2);
  EXPECT_EQ(row("les_a").title, "Đại số");
  EXPECT_EQ(row("les_c").created_at_ms, 7);
  EXPECT_FALSE(*index_get_lesson(db(), "les_b"));
  EXPECT_EQ(library.reconcile(db(), 8).value(), 0);
}

// A folder that does not open is kept whenever it holds any file, at any
// depth, stays unindexed and is tried again at the next start-up; only a
// folder that holds nothing at all goes.
TEST_F(LibraryTest, ReconcileRemovesOnlyFoldersThatHoldNoFile) {
  const std::string picture = "assets/" + sha256_hex("picture") + ".png";
  struct Case {
    std::string id;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> folders;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"les_keepme",
       {{"lesson.prev.json", R"({"schemaVersion":2,"id":"les_ke)"}, {picture, std::string(2048, 'p')}},
       {},
       true},
      {"les_assets", {{picture, "picture"}}, {}, true},
      {"les_partial", {{"lesson.json.tmp", R"({"schemaVersion":2,"id":"les_par)"}}, {}, true},
      {"les_damaged", {{"lesson.json", "{broken"}}, {}, true},
      {"les_v1", {{"lesson.v1.bak.json", R"({"schemaVersion":1})"}}, {}, true},
      {"les_set_aside", {{"lesson.corrupt.json", "{broken"}}, {}, true},
      {"les_deep_file", {{"assets/a/b/note", "x"}}, {}, true},
      {"les_empty", {}, {}, false},
      {"les_empty_folders", {}, {"assets", "assets/a/b", "c"}, false},
  };
  auto folder = [&](const Case& c) { return data / "lessons" / c.id; };
  for (const auto& c : cases) {
    fs::create_directories(folder(c));
    for (const auto& name : c.folders) fs::create_directories(folder(c) / name);
    for (const auto& [name, text] : c.files) vellora::test::write_text(folder(c) / name, text);
  }
  EXPECT_EQ(library.reconcile(db(), 7).value(), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(folder(c)), c.kept) << c.id;
    if (c.kept) {
      for (const auto& [name, text] : c.files) EXPECT_EQ(vellora::test::read_text(folder(c) / name), text) << c.id;
    }
    EXPECT_FALSE(*index_get_lesson(db(), c.id)) << c.id;
  }

  // Tried again at the next start-up: once the lesson opens, it is indexed
  // with its pictures.
  vellora::test::write_text(data / "lessons/les_keepme/lesson.prev.json", doc("les_keepme", "kept"));
  EXPECT_EQ(library.reconcile(db(), 8).value(), 1);
  EXPECT_EQ(row("les_keepme").title, "kept");
  EXPECT_EQ(row("les_keepme").asset_bytes, 2048);
}

// A picture stored for a lesson that has not been saved yet outlives a
// restart, and the first save that names it finds it.
TEST_F(LibraryTest, AnAssetStoredBeforeTheFirstSaveSurvivesStartUp) {
  auto dir = store.lesson_dir("les_new");
  ASSERT_TRUE(dir);
  auto ref = assets.put(*dir, "png bytes", "png");
  ASSERT_TRUE(ref) << ref.error().message;
  auto held = DataFolderLock::take(data.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  repair_lessons(*held, library, db(), 5);

  std::string text =
      R"({"schemaVersion":2,"id":"les_new","pages":[{"id":"p","strokes":[],"images":[{"id":"im","assetHash":")" +
      ref->asset_hash + R"(","ext":"png"}]}]})";
  ASSERT_TRUE(library.save(db(), "les_new", text, std::nullopt, 6));
  auto path = asset_file_path(*dir, ref->asset_hash, "png");
  ASSERT_TRUE(path);
  EXPECT_EQ(vellora::test::read_text(*path), "png bytes");
  EXPECT_EQ(row("les_new").asset_bytes, 9);
}

TEST_F(LibraryTest, OpenOfAnIndexedLessonLeavesTheRowAlone) {
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "a"), std::nullopt, 1));
  fs::rename(data / "lessons/les_1/lesson.json", data / "lessons/les_1/lesson.json.tmp");
  auto opened = library.open(db(), "les_1", 99);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->recovered_from, "tmp");
  EXPECT_EQ(row("les_1").updated_at_ms, 1);
}

// A save that stopped after its rename but before its index write leaves the
// row on the old text; opening the lesson brings the row and search up to
// date, and an up-to-date row is then left alone.
TEST_F(LibraryTest, OpenRepairsARowLeftBehindByAnInterruptedSave) {
  ASSERT_TRUE(index_create_folder(db(), "fld_a", std::nullopt, "A", 1));
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "Đại số cũ"), "fld_a", 1));
  ASSERT_TRUE(index_pin_lesson(db(), "les_1", true));
  auto newer = store.save("les_1", doc("les_1", "Hình học mới", "infinite"));
  ASSERT_TRUE(newer);
  auto found = [&](const char* words) { return index_search(db(), words, 10).value().size(); };
  ASSERT_EQ(found("dai so cu"), 1u);

  ASSERT_TRUE(library.open(db(), "les_1", 50));
  auto meta = row("les_1");
  EXPECT_EQ(meta.title, "Hình học mới");
  EXPECT_EQ(meta.board_mode, "infinite");
  EXPECT_EQ(meta.checksum_sha256, *newer);
  EXPECT_EQ(meta.updated_at_ms, 50);
  EXPECT_EQ(meta.created_at_ms, 1);
  EXPECT_EQ(meta.folder_id, "fld_a");
  EXPECT_TRUE(meta.is_pinned);
  EXPECT_EQ(found("hinh hoc moi"), 1u);
  EXPECT_EQ(found("dai so cu"), 0u);

  ASSERT_TRUE(library.open(db(), "les_1", 60));
  EXPECT_EQ(row("les_1").updated_at_ms, 50);
}

// The row follows the file the open falls back to, also when that file is
// the previous save.
TEST_F(LibraryTest, OpenFromThePreviousSaveReindexesIt) {
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "first"), std::nullopt, 1));
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "second"), std::nullopt, 2));
  fs::remove(data / "lessons/les_1/lesson.json");
  auto opened = library.open(db(), "les_1", 3);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->recovered_from, "prev");
  EXPECT_EQ(row("les_1").title, "first");
  EXPECT_EQ(row("les_1").checksum_sha256, sha256_hex(vellora::test::read_text(data / "lessons/les_1/lesson.json")));
}

TEST_F(LibraryTest, RestoreReindexesAndKeepsTrashState) {
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "first"), std::nullopt, 1));
  ASSERT_TRUE(library.save(db(), "les_1", doc("les_1", "second"), std::nullopt, 2));
  ASSERT_TRUE(index_trash_lesson(db(), "les_1", 3));
  ASSERT_TRUE(library.restore_previous(db(), "les_1", 4));
  EXPECT_EQ(row("les_1").title, "first");
  EXPECT_TRUE(row("les_1").is_trashed);
}

TEST(LibraryIds, PrefixedIdsAndRosterIds) {
  auto id = new_prefixed_id("les").value();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_TRUE(id.starts_with("les_"));
  EXPECT_TRUE(validate_id(id));
  EXPECT_NE(id, new_prefixed_id("les").value());
  EXPECT_EQ(roster_id_for_name("An"), roster_id_for_name("An"));
  EXPECT_EQ(roster_id_for_name("An").size(), 17u);
}
