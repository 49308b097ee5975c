/*
 * Builds small .pptx and .key packages in memory, imports them and compares the JSON answer with
 * the asset files left on disk. In the fixture a package is written to a temporary folder and
 * exchanged for a file token, which a new importer then redeems for a lesson. Stored pictures land
 * in that lesson's assets folder under their SHA-256, so the tests can work out the expected names
 * from the bytes. The last test sends the same import as a command through Core and also reads the
 * log.
 */
#include "services/pptx/presentation_import.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "services/assets/asset_store.h"
#include "services/document/sha256.h"
#include "support/encoded_pictures.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

using namespace vellora;
using test::TempDir;
using test::zip_bytes;
using test::ZipEntry;
namespace fs = std::filesystem;

namespace {

const std::string kPng = test::png_picture();
const std::string kJpeg = test::jpeg_picture();
const std::string kUnreadable = "Tệp trình chiếu không đọc được. Với Keynote, hãy xuất sang PDF hoặc PPTX.";

// The title is the slide's only paragraph, so an import reports the same text as title and as
// paragraph. It is inserted without escaping and must not contain XML markup.
std::string slide(const std::string& title) {
  return "<p:sld><p:txBody><a:p><a:r><a:t>" + title + "</a:t></a:r></a:p></p:txBody></p:sld>";
}
// The target is relative to the slide's own folder: "../media/logo.png" seen from ppt/slides means
// ppt/media/logo.png.
std::string rels(const std::string& target) {
  return "<Relationships><Relationship Target=\"" + target + "\"/></Relationships>";
}

// Three slides that all show the same logo; the second also has a photo.
std::string three_slides() {
  // Four references lead to two distinct pictures. The upper-case "JPG" is deliberate: the stored
  // extension is expected in lower case.
  return zip_bytes({
      {"ppt/slides/slide1.xml", slide("Một")},
      {"ppt/slides/slide2.xml", slide("Hai")},
      {"ppt/slides/slide3.xml", slide("Ba")},
      {"ppt/slides/_rels/slide1.xml.rels", rels("../media/logo.png")},
      {"ppt/slides/_rels/slide2.xml.rels",
       "<Relationships><Relationship Target=\"../media/logo.png\"/><Relationship Target=\"../media/photo.JPG\"/>"
       "</Relationships>"},
      {"ppt/slides/_rels/slide3.xml.rels", rels("../media/logo.png")},
      {"ppt/media/logo.png", kPng},
      {"ppt/media/photo.JPG", kJpeg},
  });
}

std::size_t file_count(const fs::path& dir) {
  // A directory_iterator on a missing folder would throw, and an import that stores nothing
  // creates no assets folder.
  if (!fs::exists(dir)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The order of the members matters: the paths are derived from `dir`, and the lesson store is
// handed `asset_store`, which therefore has to be built before it.
struct PresentationImport : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path assets = data / "lessons/les-1/assets";
  FileTokenRegistry tokens{std::make_shared<test::FakeClock>()};
  AssetStore asset_store{Config{}};
  LessonStore lessons{data, asset_store, Config{}};

  std::string pick(const std::string& name, const std::string& bytes) {
    test::write_text(dir / name, bytes);
    // `false` asks for a token to read; the tests pass `true` for one to save with. The file stays
    // on disk, so one token can serve several imports.
    return *tokens.issue_file_token(dir / name, false);
  }
  Result<nlohmann::ordered_json> run(const std::string& token, const std::string& lesson = "les-1",
                                     PresentationImportLimits limits = {}) {
    // Each call makes a new importer, so anything a second import finds again comes from the token
    // registry or the stores and not from the importer. Errors pass through unchanged for the
    // tests to compare.
    auto json = PresentationImporter(tokens, lessons, asset_store, limits).import_presentation(lesson, token);
    if (!json) return fail(json.error());
    return nlohmann::ordered_json::parse(*json);
  }
};

}  // namespace

TEST_F(PresentationImport, EachPictureIsStoredOnceAndSlidesShareItsReference) {
  auto token = pick("lesson.pptx", three_slides());
  auto result = run(token);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["kind"], "slides");
  const auto& slides = (*result)["slides"];
  ASSERT_EQ(slides.size(), 3u);
  auto logo = asset_ref_to_json_value(AssetRef{sha256_hex(kPng), "png", "image/png", kPng.size()});
  // Comparing the dumped text of ordered JSON also fixes the order of the keys, which comparing
  // parsed values in a plain json object would not.
  EXPECT_EQ(
      slides[0].dump(),
      nlohmann::ordered_json({{"index", 1}, {"title", "Một"}, {"paragraphs", {"Một"}}, {"images", {logo}}}).dump());
  EXPECT_EQ(slides[1]["images"].size(), 2u);
  // The same reference on both slides shows that a shared picture is described by its content and
  // not by the slide it was found on.
  EXPECT_EQ(slides[1]["images"][0], slides[2]["images"][0]);
  EXPECT_EQ(slides[1]["images"][1]["ext"], "jpg");
  EXPECT_EQ(file_count(assets), 2u);
  EXPECT_TRUE(fs::exists(assets / (sha256_hex(kPng) + ".png")));

  // The read token stays: the same pick imports again, storing nothing new.
  auto again = run(token);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *result);
  EXPECT_EQ(file_count(assets), 2u);
}

// A slide picture goes through the check every stored picture passes: one
// the page could not draw (damaged, a bomb, a kind the lesson does not take)
// is left out of its slides and counted, and the rest of the slides come in.
TEST_F(PresentationImport, PicturesTheCheckRefusesAreLeftOutAndCounted) {
  // A PNG whose image data's CRC is wrong: the web engines do not draw it.
  std::string bad_crc = test::png_picture();
  // In a PNG the four bytes before a chunk's type hold its length, and the bytes before those are
  // the previous chunk's CRC. Five back from "IEND" is thus the last CRC byte of the image data,
  // and flipping one bit is certain to make it wrong.
  bad_crc[bad_crc.find("IEND") - 5] ^= 0x01;
  // 30000 by 30000 is 900 million pixels, while the uniform black data compresses to a small file.
  // The size of the file alone would not give it away.
  const std::string bomb = test::black_png(30000, 30000);
  const std::string tiny_jpeg = test::from_hex("ffd8ffc0000b080001000101011100ffda0008010100003f00ffd9");
  auto token = pick("mixed.pptx", zip_bytes({
                                      {"ppt/slides/slide1.xml", slide("Một")},
                                      {"ppt/slides/slide2.xml", slide("Hai")},
                                      {"ppt/slides/_rels/slide1.xml.rels",
                                       "<Relationships><Relationship Target=\"../media/crc.png\"/>"
                                       "<Relationship Target=\"../media/logo.png\"/>"
                                       "<Relationship Target=\"../media/tiny.jpeg\"/></Relationships>"},
                                      {"ppt/slides/_rels/slide2.xml.rels",
                                       "<Relationships><Relationship Target=\"../media/bomb.png\"/>"
                                       "<Relationship Target=\"../media/crc.png\"/>"
                                       "<Relationship Target=\"../media/drawing.svg\"/></Relationships>"},
                                      {"ppt/media/crc.png", bad_crc},
                                      {"ppt/media/logo.png", kPng},
                                      {"ppt/media/tiny.jpeg", tiny_jpeg},
                                      {"ppt/media/bomb.png", bomb},
                                      {"ppt/media/drawing.svg", "<svg/>"},
                                  }));
  auto result = run(token);
  ASSERT_TRUE(result) << result.error().message;
  const auto& slides = (*result)["slides"];
  ASSERT_EQ(slides.size(), 2u);
  // Of the three pictures the slide refers to, only the logo is left; the refused ones leave no
  // empty place in the list.
  ASSERT_EQ(slides[0]["images"].size(), 1u);
  EXPECT_EQ(slides[0]["images"][0]["assetHash"], sha256_hex(kPng));
  EXPECT_TRUE(slides[1]["images"].empty());
  // Each refused picture once, however many slides show it.
  EXPECT_EQ((*result)["droppedPictures"], 4);
  EXPECT_EQ(file_count(assets), 1u);

  auto plain = run(pick("plain.pptx", three_slides()));
  ASSERT_TRUE(plain);
  // The count is present as 0 when nothing was refused, so a reader of the answer need not handle
  // a missing key.
  EXPECT_EQ((*plain)["droppedPictures"], 0);
}

TEST_F(PresentationImport, KeynotePreviewPdfBecomesAPdfAsset) {
  // The preview PDF is picked out of the package, and the other entry is ignored.
  auto result = run(pick("talk.key", zip_bytes({{"QuickLook/Preview.pdf", "%PDF-1.7 keynote"}, {"Index.zip", "x"}})));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["kind"], "previewPdf");
  EXPECT_EQ((*result)["asset"]["ext"], "pdf");
  EXPECT_EQ((*result)["asset"]["mime"], "application/pdf");
  // The stored file holds the preview byte for byte and is found under the hash given in the
  // answer.
  EXPECT_EQ(test::read_text(assets / ((*result)["asset"]["assetHash"].get<std::string>() + ".pdf")),
            "%PDF-1.7 keynote");

  // Without a preview PDF, the preview picture is wrapped in a single slide with a fixed title.
  auto jpeg = run(pick("old.key", zip_bytes({{"preview.jpg", kJpeg}})));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ((*jpeg)["slides"][0]["title"], "Keynote Preview");
  EXPECT_EQ((*jpeg)["slides"][0]["images"][0]["mime"], "image/jpeg");
}

TEST_F(PresentationImport, SlidesWithoutPicturesWriteNothing) {
  auto result = run(pick("text.pptx", zip_bytes({{"ppt/slides/slide1.xml", slide("Chữ")}})));
  ASSERT_TRUE(result);
  EXPECT_TRUE((*result)["slides"][0]["images"].empty());
  // Not even the folder above the lesson exists, so folders are made when the first picture is
  // stored and not when the import starts.
  EXPECT_FALSE(fs::exists(data / "lessons"));
}

TEST_F(PresentationImport, Failures) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string lesson;
    ErrorCode code;
    std::string message;
  };
  // The last row breaks two rules at once and expects the message about the file, so the package
  // is read before the lesson id is judged. "../x" as an id would lead out of the lessons folder.
  const Case cases[] = {
      {"no zip", "plain text", "les-1", ErrorCode::Input, kUnreadable},
      {"empty zip", zip_bytes({}), "les-1", ErrorCode::Input, kUnreadable},
      {"bare keynote", zip_bytes({{"Index.zip", "x"}, {"Metadata/x.plist", "y"}}), "les-1", ErrorCode::Input,
       kUnreadable},
      {"bad lesson id", three_slides(), "../x", ErrorCode::Id, "Mã không hợp lệ"},
      {"broken file before bad id", "plain text", "../x", ErrorCode::Input, kUnreadable},
  };
  for (const auto& c : cases) {
    auto result = run(pick("f.pptx", c.bytes), c.lesson);
    ASSERT_FALSE(result) << c.name;
    // Compares the whole error with a freshly made one, so an added detail would fail the check as
    // well as a wrong code or message.
    EXPECT_EQ(result.error(), app_error_new(c.code, c.message)) << c.name;
    EXPECT_FALSE(result.error().retryable) << c.name;
  }
  // A token issued for saving must not open a file for reading, even though it is a valid token in
  // the same registry.
  auto write_token = *tokens.issue_file_token(dir / "out.pptx", true);
  EXPECT_EQ(run(write_token).error().code, ErrorCode::Token);
}

TEST_F(PresentationImport, SizeIsCheckedOnDiskBeforeReading) {
  auto package = three_slides();
  const std::uint64_t size = package.size();
  auto token = pick("exact.pptx", package);
  // The limit is inclusive: a package of exactly `size` bytes is imported, and the same file under
  // a limit one byte lower is refused.
  EXPECT_TRUE(run(token, "les-1", {.max_file_bytes = size}));
  auto over = run(token, "les-1", {.max_file_bytes = size - 1});
  ASSERT_FALSE(over);
  // The text names the default limit and stays the same when a test passes a smaller one.
  EXPECT_EQ(over.error(), app_error_new(ErrorCode::TooLarge, "Tệp trình chiếu vượt 100 MB"));
  EXPECT_FALSE(over.error().retryable);
  EXPECT_TRUE(over.error().detail.empty());

  // Sparse files; 64 GiB is more than this machine could hold, so reading it
  // whole would fail loudly instead of answering.
  for (std::uint64_t huge : {std::uint64_t{104'857'601}, std::uint64_t{64} << 30}) {
    int fd = ::open((dir / "huge.pptx").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing any data, so the file reports its full size while taking up
    // next to no disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(huge)), 0);
    ::close(fd);
    auto result = run(*tokens.issue_file_token(dir / "huge.pptx", false));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::TooLarge) << huge;
  }
}

TEST(ImportPresentationCommand, PickedPresentationImportsThroughTheCore) {
  TempDir dir;
  // A core with its own data folder and a secret store in memory, so the test does not touch the
  // user's data or keyring.
  auto created = Core::create(dir / "data", std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(created);
  auto& core = **created;
  test::write_text(dir / "lesson.pptx", three_slides());
  auto token = *core.state().file_tokens.issue_file_token(dir / "lesson.pptx", false);

  auto reply =
      core.invoke_and_wait({"import_presentation", nlohmann::json{{"lessonId", "les-1"}, {"token", token}}.dump(), {}});
  ASSERT_EQ(reply.kind, IpcReply::Kind::Json) << reply.body;
  auto result = nlohmann::json::parse(reply.body);
  std::vector<std::string> titles;
  for (const auto& s : result["slides"]) titles.push_back(s["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Một", "Hai", "Ba"}));
  EXPECT_EQ(result["slides"][1]["images"].size(), 2u);
  EXPECT_EQ(file_count(dir / "data/lessons/les-1/assets"), 2u);

  auto save_token = *core.state().file_tokens.issue_file_token(dir / "out.pptx", true);
  auto refused = core.invoke_and_wait(
      {"import_presentation", nlohmann::json{{"lessonId", "les-1"}, {"token", save_token}}.dump(), {}});
  // A command that ran and failed answers with Error and a JSON body that carries the code.
  EXPECT_EQ(refused.kind, IpcReply::Kind::Error);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["code"], "E_TOKEN");

  auto missing = core.invoke_and_wait({"import_presentation", R"({"lessonId":"les-1"})", {}});
  // Without a token the arguments do not fit the command, which gives a Refusal and not an Error.
  EXPECT_EQ(missing.kind, IpcReply::Kind::Refusal);

  // Read after all three calls, so the log holds the outcome of the successful import and of the
  // one with the wrong token.
  auto log = test::read_text(dir / "data/logs/app.log");
  EXPECT_NE(log.find(R"("cmd":"import_presentation","code":"OK")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("cmd":"import_presentation","code":"E_TOKEN")"), std::string::npos) << log;
  // The call with the missing argument must not show up in the log as an input error either.
  EXPECT_EQ(log.find("E_INPUT"), std::string::npos) << log;
}
