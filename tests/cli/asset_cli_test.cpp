// The picker roads through the real vellora-cli: --pick answers the dialogs,
// and a token-taking command invoked without its token gets one for the pick.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "services/document/sha256.h"
#include "support/pictures.h"
#include "support/scripts.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

using nlohmann::json;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the command-line program as a separate process on a data folder inside a temporary
// directory, then judges it by its exit status, its JSON answer and the files it leaves on disk. A
// test writes its input with file(), hands the path to --pick through cli(), and reads the stored
// result back. What one run stores is there for the next, which is how the tests see a picture
// kept once. cli() joins everything into one shell line, so JSON and paths with spaces must arrive
// already quoted.
class AssetCli : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, so it has to be declared after it. cli() reads it at each call: a test that
  // assigns another folder sends its later runs there.
  fs::path data = dir / "data";

  vellora::test::ShellRun cli(const std::string& args) {
    return vellora::test::run_shell(std::string(VELLORA_CLI_PATH) + " --data-dir " + data.string() + " " + args,
                                    dir.path());
  }
  fs::path file(const std::string& name, std::string_view bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is returned. Binary mode and the string_view's length keep zero bytes as they are.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

}  // namespace

TEST_F(AssetCli, PickedPictureIsStoredOnceUnderItsHash) {
  std::string bytes = vellora::test::png_picture();
  auto photo = file("photo.png", bytes);
  std::string hash = vellora::sha256_hex(bytes);
  // The second round imports the same bytes again and must give the same answer as the first.
  for (int i = 0; i < 2; ++i) {
    auto r = cli("--pick " + photo.string() + R"( invoke import_picked_asset '{"lessonId":"les_1"}')");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto ref = json::parse(r.out);
    EXPECT_EQ(ref["assetHash"], hash);
    EXPECT_EQ(ref["ext"], "png");
    EXPECT_EQ(ref["bytes"], bytes.size());
  }
  auto assets = data / "lessons/les_1/assets";
  EXPECT_EQ(vellora::test::read_text(assets / (hash + ".png")), bytes);
  // One entry after two imports: the second added no file of its own and no temporary one stayed
  // beside the picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(assets), fs::directory_iterator()), 1);

  // No pick: as after a cancelled dialog, there is no token to run with.
  auto none = cli(R"(invoke import_picked_asset '{"lessonId":"les_1"}')");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("invalid args `token`"), std::string::npos) << none.err;
}

TEST_F(AssetCli, PickedPresentationImportsWithItsSlidesTitlesAndPictures) {
  // The slide holds one plain text run and nothing that marks it as a title, so the title expected
  // below is simply that text.
  auto slide = [](const std::string& title) {
    return "<p:sld><p:txBody><a:p><a:r><a:t>" + title + "</a:t></a:r></a:p></p:txBody></p:sld>";
  };
  std::string png = vellora::test::png_picture();
  // slide2 is packed before slide1, so the order expected below can only come from the slides'
  // numbers. Both slides point at the same logo.png.
  auto deck =
      file("Bài giảng.pptx", vellora::test::zip_bytes({
                                 {"ppt/slides/slide2.xml", slide("Phân số")},
                                 {"ppt/slides/slide1.xml", slide("Ôn tập")},
                                 {"ppt/slides/_rels/slide1.xml.rels",
                                  R"(<Relationships><Relationship Target="../media/logo.png"/></Relationships>)"},
                                 {"ppt/slides/_rels/slide2.xml.rels",
                                  R"(<Relationships><Relationship Target="../media/logo.png"/></Relationships>)"},
                                 {"ppt/media/logo.png", png},
                             }));
  // The deck's name holds a space, hence the single quotes around the path.
  auto r = cli("--pick '" + deck.string() + R"(' invoke import_presentation '{"lessonId":"les_1"}')");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto result = json::parse(r.out);
  ASSERT_EQ(result["kind"], "slides");
  ASSERT_EQ(result["slides"].size(), 2u);
  EXPECT_EQ(result["slides"][0]["title"], "Ôn tập");
  EXPECT_EQ(result["slides"][1]["title"], "Phân số");
  EXPECT_EQ(result["slides"][0]["images"][0]["assetHash"], vellora::sha256_hex(png)) << r.out;
  // One shared media entry gives both slides the same image list, and a single file in the assets
  // folder.
  EXPECT_EQ(result["slides"][0]["images"], result["slides"][1]["images"]);
  auto assets = data / "lessons/les_1/assets";
  EXPECT_EQ(std::distance(fs::directory_iterator(assets), fs::directory_iterator()), 1);
}

TEST_F(AssetCli, PicksAnswerTheDialogsInOrder) {
  // Four letters, not a real picture: the extension is taken from the name and put in lower case,
  // while the name keeps its own spelling.
  auto photo = file("Photo.JPG", "jpeg");
  auto r = cli(R"(invoke file_pick_open '{"kind":"image"}' --pick )" + photo.string());
  ASSERT_EQ(r.status, 0) << r.err;
  auto picked = json::parse(r.out);
  EXPECT_EQ(picked["name"], "Photo.JPG");
  EXPECT_EQ(picked["ext"], "jpg");
  EXPECT_EQ(picked["size"], 4);
  EXPECT_EQ(picked["token"].get<std::string>().size(), 48u);
  // Without a pick the command still succeeds in form: it prints null where the picked file's
  // record would be.
  EXPECT_EQ(cli(R"(invoke file_pick_open '{"kind":"image"}')").out, "null\n");

  // The length is given because a bare literal would end at the zero byte and leave only "a".
  auto body = file("body.bin", std::string("a\0b", 3));
  // The "saved" folder does not exist yet, so writing the picked file has to make it.
  auto out = dir / "saved" / "page.png";
  auto written = cli("--pick " + out.string() + " invoke file_write_picked --body-file " + body.string());
  ASSERT_EQ(written.status, 0) << written.out << written.err;
  EXPECT_EQ(vellora::test::read_text(out), std::string("a\0b", 3));
  auto read = cli("--pick " + out.string() + R"( invoke file_read_picked '{}' --out )" + (dir / "back.bin").string());
  ASSERT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_EQ(vellora::test::read_text(dir / "back.bin"), std::string("a\0b", 3));
}

// What writers killed in a lesson left (here planted as they leave it: a
// whole or partial file under a temporary name, no longer locked) goes in
// the next process that comes to the lesson, even when it writes nothing
// there: one that opens the lesson, or imports a picture the lesson holds.
TEST_F(AssetCli, KilledWritersLeftoversGoWhenTheLessonIsOpenedOrGivenAPictureItHolds) {
  const std::string picture = vellora::test::png_picture();
  auto photo = file("photo.png", picture);
  const std::string save =
      R"(invoke lesson_save '{"id":"les_1","json":"{\"schemaVersion\":2,\"id\":\"les_1\",\"title\":\"Phân số\",)"
      R"(\"mode\":\"paged\",\"pages\":[{\"id\":\"pg_1\",\"name\":\"Trang 1\",\"strokes\":[]}]}"}')";
  const std::string import = "--pick " + photo.string() + R"( invoke import_picked_asset '{"lessonId":"les_1"}')";
  struct Case {
    const char* what;
    std::string command;
    // True when the command clears the lesson's own folder as well as its assets folder.
    bool lesson_folder_too;
  } cases[] = {
      {"lesson opened", R"(invoke lesson_open '{"id":"les_1"}')", true},
      {"picture it holds imported again", import, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh folder for each case, data1 and then data2, so neither sees what the other stored or
    // cleared.
    data = dir / ("data" + std::to_string(++n));
    ASSERT_EQ(cli(save).status, 0) << c.what;
    // The picture is stored before the leftovers are planted, so the second case's import finds it
    // already held.
    ASSERT_EQ(cli(import).status, 0) << c.what;
    const auto lesson = data / "lessons/les_1";
    // Named after the hash of other bytes, so it cannot be mistaken for a write of the picture the
    // lesson holds.
    const auto import_left = lesson / "assets" / (vellora::sha256_hex("another") + ".png.AbC123.tmp");
    const auto save_left = lesson / "lesson.json.tmp.Qw12Er.tmp";
    vellora::test::write_text(import_left, std::string(100000, 'p'));
    vellora::test::write_text(save_left, "{\"schemaVersion\":2");

    auto r = cli(c.command);
    ASSERT_EQ(r.status, 0) << c.what << r.out << r.err;
    EXPECT_FALSE(fs::exists(import_left)) << c.what;
    // Opening the lesson must remove the half-saved lesson file; importing a picture must leave it
    // where it is.
    EXPECT_EQ(fs::exists(save_left), !c.lesson_folder_too) << c.what;
    EXPECT_EQ(vellora::test::read_text(lesson / "assets" / (vellora::sha256_hex(picture) + ".png")), picture) << c.what;
  }
}
