// A version-1 notebook on disk opened through the real command path.
#include <gtest/gtest.h>

#include "lib/core.h"
#include "services/document/lesson_document.h"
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
