/*
 * Tests how DialogFolders remembers the folder of a picked file for each kind and falls back to
 * the latest pick of any kind. The fixture supplies real folders, and a second object built on the
 * same JSON path stands in for a restart. Other cases remove folders, corrupt the stored file or
 * make it unwritable, and expect a usable answer or nullopt.
 */
#include "services/files/dialog_folders.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Members initialise in declaration order, so dir must stay first: the other three paths are built
// from it.
struct DialogFoldersTest : ::testing::Test {
  TempDir dir;
  fs::path file = dir / "dialog-folders.json";
  fs::path lessons = dir / "Bài giảng";
  fs::path pictures = dir / "Ảnh lớp 5";
  void SetUp() override {
    fs::create_directories(lessons);
    fs::create_directories(pictures);
  }
};

}  // namespace

TEST_F(DialogFoldersTest, AKindStartsWhereItWasLastPickedElseWhereAnyWas) {
  DialogFolders folders(file);
  EXPECT_EQ(folders.folder_for("pdf"), std::nullopt);
  // The picked file itself is never created; only its parent folder has to exist for the later
  // lookup.
  folders.remember("pdf", lessons / "Toán 9.pdf");
  folders.remember("image", pictures / "hình.png");
  EXPECT_EQ(folders.folder_for("pdf"), lessons);
  EXPECT_EQ(folders.folder_for("image"), pictures);
  EXPECT_EQ(folders.folder_for("backup"), pictures);  // never picked: the last folder of any kind

  // A relaunch reads the same folders back.
  DialogFolders again(file);
  EXPECT_EQ(again.folder_for("pdf"), lessons);
  EXPECT_EQ(again.folder_for("video"), pictures);
}

TEST_F(DialogFoldersTest, AFolderThatIsGoneIsNeverOffered) {
  DialogFolders folders(file);
  folders.remember("pdf", lessons / "a.pdf");
  folders.remember("image", pictures / "b.png");
  // With its own folder gone, "pdf" falls back to pictures, the most recent pick. Once that is
  // removed too, no candidate is left for either kind.
  fs::remove_all(lessons);
  EXPECT_EQ(folders.folder_for("pdf"), pictures);
  fs::remove_all(pictures);
  EXPECT_EQ(folders.folder_for("pdf"), std::nullopt);
  EXPECT_EQ(folders.folder_for("image"), std::nullopt);
}

TEST_F(DialogFoldersTest, ABrokenFileStartsEmptyAndIsReplaced) {
  // The texts cover an empty file, malformed JSON, a wrong top-level type, and valid JSON whose
  // inner values have wrong types.
  for (const std::string text : {"", "{nope", "[1,2]", R"({"kinds":{"pdf":5},"last":7})", R"({"kinds":"x"})"}) {
    test::write_text(file, text);
    DialogFolders folders(file);
    EXPECT_EQ(folders.folder_for("pdf"), std::nullopt) << text;
    folders.remember("pdf", lessons / "a.pdf");
    // A new object can only know the folder from disk, so this proves the broken content was
    // replaced.
    EXPECT_EQ(DialogFolders(file).folder_for("pdf"), lessons) << text;
  }
}

TEST_F(DialogFoldersTest, AFileThatCannotBeWrittenNeverFailsTheCaller) {
  fs::create_directories(file);  // a folder where the file must go
  DialogFolders folders(file);
  folders.remember("pdf", lessons / "a.pdf");
  EXPECT_EQ(folders.folder_for("pdf"), lessons);  // kept for this run
  EXPECT_TRUE(fs::is_directory(file));

  // An empty path differs from a failed write: here the pick is not kept even in memory.
  DialogFolders nowhere{fs::path()};
  nowhere.remember("pdf", lessons / "a.pdf");
  EXPECT_EQ(nowhere.folder_for("pdf"), std::nullopt);
}
