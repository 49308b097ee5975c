// The asset and picked-file commands through the dispatcher, with a scripted
// dialog and a clock that moves only when told to.
#include "commands/asset_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "services/assets/asset_store.h"
#include "services/document/sha256.h"
#include "support/encoded_pictures.h"
#include "support/fake_clock.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using nlohmann::json;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the picked-file and asset commands against a Core whose data folder sits beside the test's
// own source files. A usual path is file() to write a source, pick_open() or pick_save() to script
// the dialog and obtain a token, then a read, write or import that presents that token. raw()
// sends binary bodies with headers, while call() sends JSON arguments. Results are checked in the
// reply, in the lesson's assets folder and in the log. Tokens age by the shared clock, so time
// passes for them only through advance().
struct AssetCommands : ::testing::Test {
  TempDir dir;
  // Built from dir, so it must stay declared after it. As a subfolder it keeps the source files
  // apart from what the Core stores.
  fs::path data = dir / "data";
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  std::unique_ptr<Core> core;

  void SetUp() override {
    auto created = Core::create(data, std::make_unique<MemorySecretStore>(), clock, Config{}, dialogs);
    ASSERT_TRUE(created);
    core = std::move(*created);
  }

  IpcReply call(const std::string& name, const json& args = json::object()) {
    return core->invoke_and_wait(IpcRequest{name, args.dump(), {}});
  }
  IpcReply raw(const std::string& name, std::string body, std::map<std::string, std::string> headers) {
    // The final true marks the body as binary; call() leaves it at its default, which the commands
    // that need bytes treat as JSON.
    return core->invoke_and_wait(IpcRequest{name, std::move(body), std::move(headers), true});
  }
  // The error object's message, or "ok".
  static std::string message(const IpcReply& r) {
    // Any kind other than Error comes out as "ok", a Refusal included, so tests of undecodable
    // arguments look at the kind or the body instead.
    return r.kind == IpcReply::Kind::Error ? json::parse(r.body)["message"].get<std::string>() : "ok";
  }
  // A log file that does not exist yet gives an empty list, which is how a test can tell that
  // nothing was logged.
  std::vector<json> log_lines() {
    std::ifstream in(data / "logs/app.log");
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  fs::path file(const std::string& name, std::string_view bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  std::string pick_open(const fs::path& path, const std::string& kind) {
    // The path must be queued before the call: a dialog with nothing scripted counts as cancelled
    // and answers null, which holds no token.
    dialogs->push(path);
    auto r = call("file_pick_open", {{"kind", kind}});
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << r.body;
    return json::parse(r.body)["token"].get<std::string>();
  }
  std::string pick_save(const fs::path& path, const std::string& kind) {
    dialogs->push(path);
    // The default name does not matter here, since the scripted path decides where the file goes.
    auto r = call("file_pick_save", {{"kind", kind}, {"defaultName", "x"}});
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << r.body;
    return json::parse(r.body)["token"].get<std::string>();
  }
  std::vector<std::string> asset_files(const std::string& lesson) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec the iterator does not throw when the folder is missing, so a lesson without assets
    // gives an empty list. Directory order is unspecified; callers should compare counts, not
    // positions.
    for (const auto& e : fs::directory_iterator(data / "lessons" / lesson / "assets", ec))
      names.push_back(e.path().filename().string());
    return names;
  }
};

}  // namespace

TEST_F(AssetCommands, ReadTokensLastTheirLifeWriteTokensServeOneWrite) {
  auto read = pick_open(file("a.pdf", "%PDF"), "pdf");
  // The reads happen at 0, 199 and 398 seconds, and the last advance leaves the clock at 597.
  for (int i = 0; i < 3; ++i) {
    auto r = call("file_read_picked", {{"token", read}});
    ASSERT_EQ(r.kind, IpcReply::Kind::Bytes);
    EXPECT_EQ(r.body, "%PDF");
    clock->advance(199s);
  }
  // Offered for writing: refused, and the token stays.
  EXPECT_EQ(message(raw("file_write_picked", "x", {{"x-token", read}})), "Token tệp sai loại thao tác");
  EXPECT_EQ(call("file_read_picked", {{"token", read}}).kind, IpcReply::Kind::Bytes);  // at 597 s
  // This brings the token's age to exactly 600 seconds, which already counts as expired.
  clock->advance(3s);
  EXPECT_EQ(message(call("file_read_picked", {{"token", read}})), "Token tệp đã hết hạn, hãy chọn lại tệp");
  // The first late use reports the expiry and drops the token, so the second finds no such token.
  EXPECT_EQ(message(call("file_read_picked", {{"token", read}})), "Token tệp không tồn tại hoặc đã dùng");

  // The folder "out" does not exist, so the write has to create it.
  fs::path out = dir / "out" / "b.pdf";
  auto write = pick_save(out, "pdf");
  // A write token offered for reading is refused but not spent; it still serves the write further
  // down.
  EXPECT_EQ(message(call("file_read_picked", {{"token", write}})), "Token tệp sai loại thao tác");
  // Without the header the token is not touched.
  auto missing = raw("file_write_picked", "x", {});
  EXPECT_EQ(json::parse(missing.body)["detail"]["header"], "x-token");
  auto upper = write;
  // Tokens match by exact case, so the upper-case form is unknown and the real one stays unspent.
  // The lambda takes unsigned char because toupper is undefined for negative values.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(message(raw("file_write_picked", "x", {{"x-token", upper}})), "Token tệp không tồn tại hoặc đã dùng");
  auto written = raw("file_write_picked", "PDF bytes", {{"x-token", write}});
  EXPECT_EQ(written.body, "null");
  EXPECT_EQ(test::read_text(out), "PDF bytes");
  EXPECT_EQ(message(raw("file_write_picked", "again", {{"x-token", write}})), "Token tệp không tồn tại hoặc đã dùng");

  // A JSON body uses the token up; so does a write that fails.
  auto json_write = pick_save(dir / "c.pdf", "pdf");
  // Leaving out the fourth field makes this a JSON request. The token is taken before the body is
  // looked at, so it is gone although nothing was written.
  EXPECT_EQ(message(core->invoke_and_wait(IpcRequest{"file_write_picked", "{}", {{"x-token", json_write}}})),
            "Yêu cầu cần dữ liệu nhị phân");
  EXPECT_EQ(message(raw("file_write_picked", "x", {{"x-token", json_write}})), "Token tệp không tồn tại hoặc đã dùng");
  fs::create_directories(dir / "taken.pdf");
  auto blocked = pick_save(dir / "taken.pdf", "pdf");
  // A folder there is named, for good.
  EXPECT_EQ(json::parse(raw("file_write_picked", "x", {{"x-token", blocked}}).body)["code"], "E_INPUT");
  EXPECT_EQ(message(raw("file_write_picked", "x", {{"x-token", blocked}})), "Token tệp không tồn tại hoặc đã dùng");

  auto empty = pick_save(dir / "empty.pdf", "pdf");
  // An empty binary body is valid content and must leave a file of zero bytes.
  EXPECT_EQ(raw("file_write_picked", "", {{"x-token", empty}}).body, "null");
  EXPECT_TRUE(fs::exists(dir / "empty.pdf"));
  EXPECT_EQ(fs::file_size(dir / "empty.pdf"), 0u);
}

TEST_F(AssetCommands, PicksLogOnlyTheirOwnWork) {
  auto photo = file("Photo.JPG", "jpeg bytes");
  EXPECT_EQ(call("file_pick_open", {{"kind", "image"}}).body, "null");  // nothing scripted: cancelled
  EXPECT_EQ(call("file_pick_save", {{"kind", "pdf"}, {"defaultName", "a"}}).body, "null");
  // The unsupported kind is refused before a dialog opens, so this queued path stays in place and
  // is used by the next valid pick.
  dialogs->push(photo);
  EXPECT_EQ(message(call("file_pick_open", {{"kind", "Image"}})), "Loại tệp không được hỗ trợ");
  // The two cancelled picks each showed a dialog; the refused kind did not add a third.
  EXPECT_EQ(dialogs->dialogs_shown(), 2);
  EXPECT_TRUE(log_lines().empty());

  auto opened = call("file_pick_open", {{"kind", "image"}});
  auto picked = json::parse(opened.body);
  EXPECT_EQ(picked["name"], "Photo.JPG");
  EXPECT_EQ(picked["ext"], "jpg");
  // "jpeg bytes" is ten bytes long and no real picture: picking looks at the name and size, and
  // the content is checked on import.
  EXPECT_EQ(picked["size"], 10);
  // This file is never created, yet the reply is about its extension, so the extension is checked
  // before the file is missed.
  dialogs->push(dir / "notes.txt");
  EXPECT_EQ(message(call("file_pick_open", {{"kind", "pdf"}})), "Đuôi tệp “notes.txt” không khớp loại đã chọn");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["cmd"], "file_pick_open");
  EXPECT_EQ(lines[0]["code"], "OK");
  EXPECT_EQ(lines[1]["code"], "E_INPUT");
}

TEST_F(AssetCommands, OversizedFilesAreRefusedUnread) {
  // Sparse: the size is on disk, the bytes are never there to read.
  auto big = file("big.png", "");
  // One byte over the limit is the smallest size that must be refused.
  fs::resize_file(big, Config{}.asset_max_bytes + 1);
  // Picking an oversized file succeeds; the limit applies when the token is used. The same token
  // then goes to the import, since a refused read does not spend it.
  auto token = pick_open(big, "png");
  auto read = call("file_read_picked", {{"token", token}});
  EXPECT_EQ(message(read), "Tệp vượt 100 MB");
  EXPECT_EQ(json::parse(read.body)["detail"]["maxMb"], 100);
  auto imported = call("import_picked_asset", {{"lessonId", "les_1"}, {"token", token}});
  EXPECT_EQ(message(imported), "Tài nguyên vượt 100 MB");
  EXPECT_EQ(log_lines().back()["code"], "E_TOO_LARGE");
  EXPECT_TRUE(asset_files("les_1").empty());
}

// A drop from a file manager: the page asks for the files the window saw in
// the drag, and gets only those that a picture picker would take, each
// with a token that the picked-picture road reads within the same cap.
TEST_F(AssetCommands, DroppedFilesPassThePickersChecksAndAreTakenOnce) {
  EXPECT_EQ(json::parse(call("file_take_dropped", {{"kind", "image"}}).body),
            json::parse(R"({"files":[],"refused":0,"refusedNames":[]})"));
  auto photo = file("Ảnh lớp.PNG", test::png_picture());
  auto big = file("big.jpg", test::jpeg_picture());
  // The file still begins as a real JPEG, so it passes the check made on dropped files and meets
  // the size limit only on import.
  fs::resize_file(big, Config{}.asset_max_bytes + 1);
  fs::create_directories(dir / "folder.png");
  // Six paths are offered. The photo and big.jpg are taken; the text file, the folder, the missing
  // file and the device are refused, which makes four.
  core->state().picked_files.offer_dropped(
      {photo, file("notes.txt", "text"), dir / "folder.png", dir / "gone.png", big, "/dev/null"});
  // An unsupported kind leaves the dropped files waiting, so the valid request after it still
  // receives them.
  EXPECT_EQ(message(call("file_take_dropped", {{"kind", "Image"}})), "Loại tệp không được hỗ trợ");
  auto taken = call("file_take_dropped", {{"kind", "image"}});
  ASSERT_EQ(taken.kind, IpcReply::Kind::Json) << taken.body;
  auto answer = json::parse(taken.body);
  ASSERT_EQ(answer["files"].size(), 2u) << taken.body;
  EXPECT_EQ(answer["refused"], 4);
  // Refused files are reported by file name without a folder, so "/dev/null" appears as the string
  // "null".
  EXPECT_EQ(answer["refusedNames"], json::parse(R"(["notes.txt","folder.png","gone.png","null"])"));
  EXPECT_EQ(answer["files"][0]["name"], "Ảnh lớp.PNG");
  EXPECT_EQ(answer["files"][0]["ext"], "png");
  auto imported = call("import_picked_asset", {{"lessonId", "les_1"}, {"token", answer["files"][0]["token"]}});
  ASSERT_EQ(imported.kind, IpcReply::Kind::Json) << imported.body;
  EXPECT_EQ(json::parse(imported.body)["assetHash"], sha256_hex(test::png_picture()));
  EXPECT_EQ(message(call("import_picked_asset", {{"lessonId", "les_1"}, {"token", answer["files"][1]["token"]}})),
            "Tài nguyên vượt 100 MB");
  // The drag is used up: asking again reads nothing.
  EXPECT_EQ(json::parse(call("file_take_dropped", {{"kind", "image"}}).body)["files"].size(), 0u);
}

// Files named like pictures that hold something else, pictures cut short or
// too large for the board to draw, and pictures under another picture's
// name, on each road in: picked, dropped from a file manager, and sent as
// bytes (a paste). Only the whole pictures are stored; each refusal names
// its file.
TEST_F(AssetCommands, PicturesAreTakenByTheirBytesOnEveryRoadIn) {
  const std::string png = test::png_picture(), larger_png = test::black_png(1000, 1000);
  // Drops the RIFF tag and its four-byte size, so that cases below can put a wrong size in front
  // of an otherwise whole WebP.
  const std::string webp_after_size = test::webp_picture().substr(8);
  // Literals with zero bytes inside are given an explicit length, or the string would end at the
  // first zero. The size cases sit close to the limits: 16384 x 16384 is accepted further down,
  // while one more row is refused. 1,000,001 x 268 is 268,000,268 pixels, fewer than the accepted
  // 268,435,456, so the pixel count alone cannot explain its refusal.
  std::vector<test::NamedBytes> not_pictures = {
      {"fake.png", "not a picture\n"},
      {"trống.jpg", ""},
      {"chỉ chữ ký.png", png.substr(0, 8)},
      {"chữ ký rồi chữ.png", png.substr(0, 8) + "then some text, no header"},
      {"âm thanh.webp", std::string("RIFF\x24\0\0\0WAVE", 12) + "fmt " + std::string(20, '\x01')},
      {"đề thi.jpeg", "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n"},
      {"GIF.gif", "GIF text, not a picture"},
      // Headers that decode, over no picture the board can draw.
      {"trăm nghìn.png", png.substr(0, 8) + test::from_hex("0000000d49484452000186a0000186a00802000000") +
                             std::string(4, '\0') + png.substr(png.size() - 12)},
      {"cắt 30.png", larger_png.substr(0, 30)},
      {"cắt 60.png", larger_png.substr(0, 60)},
      {"cắt 120.png", larger_png.substr(0, 120)},
      {"màn 1x1.gif", std::string("GIF87a\x01\x00\x01\x00\x00\x00\x00", 13)},
      {"riff FFFFFFFF.webp", std::string("RIFF\xff\xff\xff\xff", 8) + webp_after_size},
      {"riff 4.webp", std::string("RIFF\x04\0\0\0", 8) + webp_after_size},
      {"chỉ chữ ký.webp", std::string("RIFF\x11\0\0\0WEBPVP8L\x05\0\0\0\x2f\x01\0\0\0", 25)},
      {"ba mươi nghìn.png", test::black_png(30000, 30000)},
      {"quá một hàng.png", test::black_png(16384, 16385)},
      {"triệu lẻ một.png", test::black_png(1'000'001, 268)},
  };
  // Headers that read over data their decoders do not.
  for (auto& damaged : test::damaged_pictures()) not_pictures.push_back(std::move(damaged));
  std::vector<fs::path> refused;
  for (const auto& m : not_pictures) refused.push_back(file(m.name, m.bytes));
  // A link under a picture's name to a file of the system.
  fs::create_symlink("/etc/passwd", dir / "x.png");
  refused.push_back(dir / "x.png");
  // Halfway between where frame 2 begins and where frame 3 does.
  const std::size_t in_frame_2 = (test::encode_gif(40, 30, 1).size() + test::encode_gif(40, 30, 2).size()) / 2 - 1;
  std::vector<fs::path> pictures = {file("a.png", png), file("b.jpeg", test::jpeg_picture()),
                                    file("c.gif", test::gif_picture()), file("d.webp", test::webp_lossy_picture()),
                                    // A JPEG saved under a PNG's name is still a picture.
                                    file("e.png", test::jpeg_picture()),
                                    // As large as the board draws.
                                    file("f.png", test::black_png(16384, 16384)),
                                    // An animation cut in its second frame plays its first.
                                    file("cắt ở khung 2.gif", test::encode_gif(40, 30, 3).substr(0, in_frame_2))};
  for (const auto& picture : test::encoded_pictures()) pictures.push_back(file(picture.name, picture.bytes));
  const auto refusal = [](const fs::path& path) {
    return "Tệp “" + path.filename().string() + "” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.";
  };

  // Picked.
  for (const auto& path : refused) {
    // pick_open expects a token even for these files, because their extensions fit the kind; the
    // import is what reads the bytes and refuses them.
    auto r = call("import_picked_asset", {{"lessonId", "les_1"}, {"token", pick_open(path, "image")}});
    ASSERT_EQ(r.kind, IpcReply::Kind::Error) << path << r.body;
    auto e = json::parse(r.body);
    EXPECT_EQ(e["code"], "E_INPUT") << path;
    EXPECT_EQ(e["message"], refusal(path)) << path;
    EXPECT_EQ(e["detail"]["name"], path.filename().string()) << path;
  }
  EXPECT_TRUE(asset_files("les_1").empty());
  for (const auto& path : pictures)
    EXPECT_EQ(message(call("import_picked_asset", {{"lessonId", "les_1"}, {"token", pick_open(path, "image")}})), "ok")
        << path;
  // The count holds because stored names combine hash and extension: b.jpeg and e.png have the
  // same bytes but become two files. A new sample with both the same bytes and the same extension
  // as another would break it.
  EXPECT_EQ(asset_files("les_1").size(), std::size(pictures));

  // Dropped: the pictures come with tokens, the others by name only.
  std::vector<fs::path> dropped(std::begin(pictures), std::end(pictures));
  // The refused files go in after the first two pictures, so the comparisons below also show that
  // both lists keep the order of the drop.
  dropped.insert(dropped.begin() + 2, refused.begin(), refused.end());
  core->state().picked_files.offer_dropped(dropped);
  auto taken = json::parse(call("file_take_dropped", {{"kind", "image"}}).body);
  std::vector<std::string> taken_names, refused_names, want_taken, want_refused;
  for (const auto& f : taken["files"]) taken_names.push_back(f["name"]);
  for (const auto& name : taken["refusedNames"]) refused_names.push_back(name);
  for (const auto& path : pictures) want_taken.push_back(path.filename().string());
  for (const auto& path : refused) want_refused.push_back(path.filename().string());
  EXPECT_EQ(taken_names, want_taken);
  EXPECT_EQ(refused_names, want_refused);
  EXPECT_EQ(taken["refused"], refused.size());

  // Sent as bytes under a picture's extension.
  for (const auto& m : not_pictures) {
    // extension() includes the dot, and substr(1) removes it for the header.
    std::string ext = fs::path(m.name).extension().string().substr(1);
    auto r = raw("asset_put", m.bytes, {{"x-lesson-id", "les_2"}, {"x-ext", ext}});
    EXPECT_EQ(message(r), "Nội dung này không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.") << m.name;
  }
  EXPECT_TRUE(asset_files("les_2").empty());
  // The same lesson now accepts whole pictures, so the refusals above came from the content and
  // not from the lesson id or headers.
  EXPECT_EQ(message(raw("asset_put", test::webp_picture(), {{"x-lesson-id", "les_2"}, {"x-ext", "webp"}})), "ok");
  EXPECT_EQ(message(raw("asset_put", test::black_png(16384, 16384), {{"x-lesson-id", "les_2"}, {"x-ext", "png"}})),
            "ok");
  // Bytes stored under another kind's extension are not held to a picture's.
  EXPECT_EQ(message(raw("asset_put", "glTF binary", {{"x-lesson-id", "les_2"}, {"x-ext", "glb"}})), "ok");
}

// Every name a picture goes by holds its bytes to the check: the page draws
// what such an asset holds, whatever its name. A kind the lesson does not
// take (BMP, SVG, …) is never stored under a picture's name.
TEST_F(AssetCommands, AssetPutChecksEveryNameAPictureGoesBy) {
  const std::string bomb = test::black_png(30000, 30000), jpeg = test::jpeg_picture();
  // One white pixel, as a BMP.
  const std::string bmp = test::from_hex(
      "424d3a0000000000000036000000280000000100000001000000010018000000000004000000130b0000130b00000000000000000000"
      "ffffff00");
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="1"/>)";
  // stored tells whether the bytes must be kept. Some of the refused rows hold a valid file of
  // their own kind, such as the one-pixel BMP, so it is not only broken content that is turned
  // away.
  struct Case {
    const char* ext;
    std::string bytes;
    bool stored;
  } cases[] = {
      {"jpe", "not a picture", false},
      {"jfif", bomb, false},
      {"JFIF", test::damaged_pictures()[7].bytes, false},
      {"pjpeg", bomb, false},
      {"apng", bomb, false},
      {"bmp", bomb, false},
      {"bmp", bmp, false},
      {"svg", "any bytes", false},
      {"svg", svg, false},
      {"ico", bomb, false},
      {"avif", bomb, false},
      {"tiff", "II*", false},
      {"jpe", jpeg, true},
      {"jfif", jpeg, true},
      {"apng", test::png_picture(), true},
  };
  for (const auto& c : cases) {
    // The count is taken again for each row, so rows can be added or reordered without changing
    // the expected totals.
    auto before = asset_files("les_names").size();
    auto r = raw("asset_put", c.bytes, {{"x-lesson-id", "les_names"}, {"x-ext", c.ext}});
    if (c.stored) {
      EXPECT_EQ(message(r), "ok") << c.ext;
      // The jpe and jfif rows send identical JPEG bytes, yet each adds a file, because the
      // extension is part of the stored name.
      EXPECT_EQ(asset_files("les_names").size(), before + 1) << c.ext;
    } else {
      EXPECT_EQ(message(r), "Nội dung này không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.") << c.ext;
      EXPECT_EQ(asset_files("les_names").size(), before) << c.ext;
    }
  }
}

TEST_F(AssetCommands, ImportedPicturesAreStoredOnceUnderTheirHash) {
  struct Case {
    std::string name, ext, mime;
  } cases[] = {
      {"A.JPG", "jpg", "image/jpeg"},
      {"b.jpeg", "jpeg", "image/jpeg"},
      {"noext", "bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Adding the name after the picture gives each file its own hash, and shows that bytes after
    // the end of a JPEG do not stop it from being accepted.
    auto path = file(c.name, test::jpeg_picture() + c.name);
    // No dialog kind admits a file without extension; its token is issued by hand.
    auto token = c.ext == "bin" ? *core->state().file_tokens.issue_file_token(path, false) : pick_open(path, "image");
    auto r = call("import_picked_asset", {{"lessonId", "les_1"}, {"token", token}});
    ASSERT_EQ(r.kind, IpcReply::Kind::Json) << c.name << r.body;
    auto ref = json::parse(r.body);
    // A file without an extension is stored as "bin" with the general binary type, although its
    // bytes are a JPEG.
    EXPECT_EQ(ref["ext"], c.ext);
    EXPECT_EQ(ref["mime"], c.mime);
    EXPECT_EQ(ref["assetHash"], sha256_hex(test::jpeg_picture() + c.name));
    // The same token again, within its life: the same answer, the same file.
    EXPECT_EQ(call("import_picked_asset", {{"lessonId", "les_1"}, {"token", token}}).body, r.body);
  }
  // Six imports were made, two for each case, but repeated content under the same extension is
  // stored once.
  EXPECT_EQ(asset_files("les_1").size(), 3u);

  auto token = pick_open(file("c.png", test::png_picture()), "png");
  // The file exists, so the lesson id is what fails here. The token survives and is used again
  // below.
  EXPECT_EQ(message(call("import_picked_asset", {{"lessonId", "bad id"}, {"token", token}})), "Mã không hợp lệ");
  fs::remove(dir / "c.png");
  // With the file gone, the same arguments report the missing file instead, so the file is opened
  // before the lesson id is checked.
  EXPECT_EQ(message(call("import_picked_asset", {{"lessonId", "bad id"}, {"token", token}})),
            "Không tìm thấy tệp “c.png”");
  auto save = pick_save(dir / "d.png", "png");
  EXPECT_EQ(message(call("import_picked_asset", {{"lessonId", "les_1"}, {"token", save}})),
            "Token tệp sai loại thao tác");
}

// A link planted among a lesson's stored files, under an asset's name, is
// not followed: what it leads to (here another data folder's asset, with
// the very content the name promises) is never handed to the page, whole
// or in part.
TEST_F(AssetCommands, ALinkAmongTheStoredAssetsIsNotFollowed) {
  const std::string bytes = test::png_picture();
  // Stored assets are named by the hash of their content plus the extension; the link needs
  // exactly this name for asset_read to find it.
  const std::string name = sha256_hex(bytes) + ".png";
  const fs::path elsewhere = dir / "other-data/lessons/les_9/assets" / name;
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere, std::ios::binary) << bytes;
  fs::create_directories(data / "lessons/les_1/assets");
  fs::create_symlink(elsewhere, data / "lessons/les_1/assets" / name);
  // The full error is compared, so a reply that gave away the link's target would fail the test.
  const json told = {{"code", "E_INPUT"},
                     {"message", "Không mở được “" + name + "” vì đó không phải là một tệp"},
                     {"retryable", false},
                     {"detail", {{"name", name}, {"kind", "FilesystemLoop"}}}};
  json args = {{"lessonId", "les_1"}, {"hash", sha256_hex(bytes)}, {"ext", "png"}};
  // An empty object asks for the whole file; the others ask for the first 8 bytes and for
  // everything from byte 4, so partial reads are held to the same rule.
  for (const json& range : {json::object(), json{{"offset", 0}, {"length", 8}}, json{{"offset", 4}}}) {
    SCOPED_TRACE(range.dump());
    // A fresh copy for each round, since update() would otherwise carry an offset or length into
    // the next one.
    json part = args;
    part.update(range);
    auto read = call("asset_read", part);
    // On failure the body could be picture data, so only its first 64 bytes are printed.
    ASSERT_EQ(read.kind, IpcReply::Kind::Error) << read.body.substr(0, 64);
    EXPECT_EQ(json::parse(read.body), told);
  }
}

TEST_F(AssetCommands, PutAndReadAssets) {
  // A lesson without an index row: the file is stored, no row is written.
  auto put = raw("asset_put", test::png_picture(), {{"x-lesson-id", "les_new"}, {"x-ext", "PNG"}});
  ASSERT_EQ(put.kind, IpcReply::Kind::Json) << put.body;
  auto ref = json::parse(put.body);
  // The header said "PNG"; extensions are lower-cased, which lets the second put, sent as "png",
  // find the same file and give the same reply.
  EXPECT_EQ(ref["ext"], "png");
  EXPECT_EQ(ref["mime"], "image/png");
  EXPECT_EQ(raw("asset_put", test::png_picture(), {{"x-lesson-id", "les_new"}, {"x-ext", "png"}}).body, put.body);
  EXPECT_EQ(asset_files("les_new").size(), 1u);

  auto read = call("asset_read", {{"lessonId", "les_new"}, {"hash", ref["assetHash"]}, {"ext", "png"}});
  ASSERT_EQ(read.kind, IpcReply::Kind::Bytes);
  EXPECT_EQ(read.body, test::png_picture());
  // Read in parts: each part is the file's bytes from its offset, none past the end.
  const std::string whole = test::png_picture();
  // A length past the end is cut to what is left: offset 10 with length 1,048,576 gives the rest
  // of the file. An offset at or beyond the end gives empty bytes and no error, and length 0 means
  // nothing, not everything.
  struct Part {
    json range;
    std::string bytes;
  } parts[] = {
      {{{"offset", 0}, {"length", 10}}, whole.substr(0, 10)},
      {{{"offset", 10}, {"length", 1 << 20}}, whole.substr(10)},
      {{{"length", 5}}, whole.substr(0, 5)},
      {{{"offset", 7}}, whole.substr(7)},
      {{{"offset", whole.size()}, {"length", 10}}, ""},
      {{{"offset", whole.size() + 100}}, ""},
      {{{"offset", 3}, {"length", 0}}, ""},
  };
  for (const auto& part : parts) {
    json args = {{"lessonId", "les_new"}, {"hash", ref["assetHash"]}, {"ext", "png"}};
    args.update(part.range);
    auto piece = call("asset_read", args);
    ASSERT_EQ(piece.kind, IpcReply::Kind::Bytes) << part.range.dump() << piece.body;
    EXPECT_EQ(piece.body, part.bytes) << part.range.dump();
  }
  for (const std::string key : {"offset", "length"}) {
    // A negative number fails while the arguments are decoded, so the reply is plain text naming
    // the argument, not a JSON error object.
    auto refused = call("asset_read", {{"lessonId", "les_new"}, {"hash", ref["assetHash"]}, {"ext", "png"}, {key, -1}});
    EXPECT_TRUE(refused.body.starts_with("invalid args `" + key + "` for command `asset_read`")) << refused.body;
  }
  // A well-formed hash of 64 hex digits with no file behind it is reported as not found, while
  // "abc" is refused as a hash.
  EXPECT_EQ(message(call("asset_read", {{"lessonId", "les_new"}, {"hash", std::string(64, 'a')}, {"ext", "png"}})),
            "Không tìm thấy tệp “" + std::string(64, 'a') + ".png”");
  EXPECT_EQ(message(call("asset_read", {{"lessonId", "les_new"}, {"hash", "abc"}, {"ext", "png"}})),
            "Mã băm tài nguyên không hợp lệ");

  // The rows show the order of the checks: a JSON body without headers is told about x-lesson-id
  // first, and only with both headers present does it hear that binary data is needed. A header
  // value outside ASCII counts as missing, whereas an empty x-ext is present but invalid.
  struct Refusal {
    IpcRequest request;
    std::string message, header;
  } refusals[] = {
      {{"asset_put", "{}", {}, false}, "Thiếu tham số trong yêu cầu", "x-lesson-id"},
      {{"asset_put", "x", {{"x-lesson-id", "les_ả"}, {"x-ext", "png"}}, true},
       "Thiếu tham số trong yêu cầu",
       "x-lesson-id"},
      {{"asset_put", "x", {{"x-lesson-id", "les_1"}}, true}, "Thiếu tham số trong yêu cầu", "x-ext"},
      {{"asset_put", "x", {{"x-lesson-id", "les_1"}, {"x-ext", ""}}, true}, "Đuôi tệp tài nguyên không hợp lệ", ""},
      {{"asset_put", "x", {{"x-lesson-id", "bad id"}, {"x-ext", "png"}}, true}, "Mã không hợp lệ", ""},
      {{"asset_put", "{}", {{"x-lesson-id", "les_1"}, {"x-ext", "png"}}, false}, "Yêu cầu cần dữ liệu nhị phân", ""},
  };
  for (const auto& r : refusals) {
    auto reply = core->invoke_and_wait(r.request);
    EXPECT_EQ(message(reply), r.message) << reply.body;
    auto object = json::parse(reply.body);
    // An empty header in the table means that the error is not about a missing header, so detail
    // is not looked at.
    if (!r.header.empty()) {
      EXPECT_EQ(object["detail"]["header"], r.header);
    }
  }

  std::string oversized = test::png_picture();
  // The buffer starts with a whole picture and is padded to one byte over the limit, so size is
  // the reason it is refused.
  oversized.resize(Config{}.asset_max_bytes + 1, 'x');
  auto too_big = raw("asset_put", oversized, {{"x-lesson-id", "les_1"}, {"x-ext", "png"}});
  EXPECT_EQ(message(too_big), "Tài nguyên vượt 100 MB");
  EXPECT_EQ(log_lines().back()["code"], "E_TOO_LARGE");
}

TEST_F(AssetCommands, PutRecordsTheAssetOfAnIndexedLessonOnce) {
  std::string doc = json{{"schemaVersion", 2},
                         {"id", "les_idx"},
                         {"title", "T"},
                         {"mode", "paged"},
                         {"pages", {{{"id", "pg_1"}, {"name", "Trang 1"}, {"strokes", json::array()}}}}}
                        .dump();
  // Saving the lesson gives it an index row; without one, a put stores the file but records no
  // reference.
  ASSERT_EQ(call("lesson_save", {{"id", "les_idx"}, {"json", doc}}).kind, IpcReply::Kind::Json);
  // The clock stands still between here and the first put, so this is the exact time its row
  // should carry.
  std::int64_t first_ms = clock->wall_ms();
  auto first = raw("asset_put", test::gif_picture(), {{"x-lesson-id", "les_idx"}, {"x-ext", "gif"}});
  // If the second put replaced the row or added another, the creation time or the count read below
  // would differ.
  clock->advance(5s);
  ASSERT_EQ(raw("asset_put", test::gif_picture(), {{"x-lesson-id", "les_idx"}, {"x-ext", "gif"}}).body, first.body);
  auto guard = core->state().lock_library();
  ASSERT_TRUE(guard);
  // An aggregate query returns one row even when nothing matches, so a missing reference shows up
  // as count 0 and not as a failed step.
  auto st =
      (**guard).prepare("SELECT count(*), min(created_at_ms), max(kind) FROM asset_refs WHERE lesson_id = 'les_idx'");
  ASSERT_TRUE(st);
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  // value_or(-1) turns a failed column read into a value that cannot equal the expected one.
  EXPECT_EQ(st->integer(0).value_or(-1), 1);
  EXPECT_EQ(st->integer(1).value_or(-1), first_ms);
  // The value is wrapped twice: the read itself may fail, and the column may be null, as max() is
  // over no rows. Both are checked before it is used.
  auto kind = st->opt_text(2);
  ASSERT_TRUE(kind && *kind);
  EXPECT_EQ(**kind, "image");
}
