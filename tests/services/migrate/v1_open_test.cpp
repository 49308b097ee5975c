// A version-1 notebook on disk opened through the real command path.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "lib/core.h"
#include "services/document/lesson_document.h"
#include "services/document/sha256.h"
#include "support/encoded_pictures.h"
#include "support/temp_dir.h"
#include "util/strict_json.h"

using namespace vellora;
using json = nlohmann::json;
using vellora::test::read_text;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct V1Open : ::testing::Test {
  TempDir dir;
  fs::path lesson = dir / "lessons/les_v1fixture";
  std::unique_ptr<Core> core;

  std::string original = read_text(fs::path(VELLORA_SOURCE_DIR) / "tests/fixtures/v1/lesson_v1.json");

  // The file arrives after start-up (as a restored or copied folder would),
  // so the command, not the start-up reconciliation, meets it first.
  void SetUp() override {
    auto created = Core::create(dir.path(), std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(created) << created.error().message;
    core = std::move(*created);
    test::write_text(lesson / "lesson.json", original);
  }

  json open() {
    auto reply = core->invoke_and_wait(IpcRequest{"lesson_open", R"({"id":"les_v1fixture"})", {}});
    EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << reply.body;
    return json::parse(reply.body);
  }

  std::vector<std::string> roster() {
    auto guard = core->state().lock_library();
    auto st = (*guard)->prepare("SELECT display_name FROM classroom_rosters ORDER BY display_name");
    std::vector<std::string> names;
    while (*st->step()) names.push_back(*st->text(0));
    return names;
  }
};

}  // namespace

TEST_F(V1Open, UpgradesOnceAndKeepsTheOriginal) {
  json result = open();
  EXPECT_EQ(result["migratedFrom"], 1);
  EXPECT_EQ(result["droppedAssets"], 0);

  // The original is kept, parsed and written back compactly.
  EXPECT_EQ(json::parse(read_text(lesson / "lesson.v1.bak.json")), json::parse(original));

  // Background, picture and model are asset files named by their hashes.
  auto saved = json::parse(read_text(lesson / "lesson.json"));
  const json& page = saved["pages"][0];
  for (const json* ref :
       {&page["backgroundAsset"], &page["images"][0]["asset"], &page["threeDItems"][0]["modelAsset"]}) {
    ASSERT_TRUE(ref->is_object()) << page.dump();
    EXPECT_TRUE(fs::exists(lesson / "assets" /
                           ((*ref)["assetHash"].get<std::string>() + "." + (*ref)["ext"].get<std::string>())));
  }
  EXPECT_EQ(page["backgroundAsset"], page["images"][0]["asset"]);  // the same bytes are stored once
  EXPECT_EQ(page["strokes"][0]["points"], json::parse("[10.0,10.0,1.0,20.13,30.0,0.0,40.0,5.0,0.5]"));
  EXPECT_EQ(page["paper"], "grid_5mm");
  EXPECT_EQ(saved["stemTools"]["ruler"], json::parse(R"({"x":10,"y":20})"));
  EXPECT_EQ(saved["stemTools"]["compass"], nullptr);
  EXPECT_TRUE(validate_lesson_v2(saved));

  // The real names join the roster; the sample names came with them here.
  EXPECT_EQ(roster(), (std::vector<std::string>{"An", "Linh", "Trần Minh Khoa"}));

  // Opening again changes nothing more.
  std::string after_first = read_text(lesson / "lesson.json");
  json again = open();
  EXPECT_EQ(again["migratedFrom"], nullptr);
  EXPECT_EQ(read_text(lesson / "lesson.json"), after_first);
  EXPECT_EQ(roster().size(), 3u);
  auto listed = core->invoke_and_wait(IpcRequest{"library_list", R"({"all":true})", {}});
  EXPECT_NE(listed.body.find("Bài cũ: Hình học"), std::string::npos) << listed.body;
}

TEST_F(V1Open, StartUpReconciliationUpgradesToo) {
  core.reset();
  auto restarted = Core::create(dir.path(), std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(restarted);
  core = std::move(*restarted);
  EXPECT_EQ(json::parse(read_text(lesson / "lesson.json"))["schemaVersion"], 2);
  EXPECT_TRUE(fs::exists(lesson / "lesson.v1.bak.json"));
  EXPECT_EQ(roster().size(), 3u);
}

namespace {

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return "data:" + std::string(mime) + ";base64," + out;
}

}  // namespace

// An embedded picture goes through the check every stored picture passes:
// one the page could not draw is left out of the upgraded lesson and counted
// with what could not be decoded, and nothing of it is stored.
TEST_F(V1Open, EmbeddedPicturesTheCheckRefusesAreLeftOutAndCounted) {
  // A PNG whose image data's CRC is wrong: the web engines do not draw it.
  std::string bad_crc = test::png_picture();
  bad_crc[bad_crc.find("IEND") - 5] ^= 0x01;
  const std::string good = test::encode_png(4, 3);
  json v1 = json::parse(original);
  json& page = v1["pages"][0];
  page.erase("backgroundPdfUrl");
  page.erase("threeDItems");
  page["images"] = json::array();
  for (const auto& [id, url] : {std::pair{"bad", data_url("image/png", bad_crc)},
                                {"bomb", data_url("image/png", test::black_png(30000, 30000))},
                                {"svg", data_url("image/svg+xml", "<svg/>")},
                                {"good", data_url("image/png", good)}})
    page["images"].push_back({{"id", id}, {"x", 0}, {"y", 0}, {"width", 4}, {"height", 3}, {"dataUrl", url}});
  test::write_text(lesson / "lesson.json", v1.dump());

  json result = open();
  EXPECT_EQ(result["migratedFrom"], 1);
  EXPECT_EQ(result["droppedAssets"], 3);
  auto saved = json::parse(read_text(lesson / "lesson.json"));
  const json& images = saved["pages"][0]["images"];
  ASSERT_EQ(images.size(), 1u) << images.dump();
  EXPECT_EQ(images[0]["id"], "good");
  EXPECT_EQ(images[0]["asset"]["assetHash"], sha256_hex(good));
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(lesson / "assets")) stored.push_back(entry.path().filename());
  EXPECT_EQ(stored, std::vector<std::string>{sha256_hex(good) + ".png"});
}
