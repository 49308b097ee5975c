#include "services/migrate/migrate_v1.h"

#include <gtest/gtest.h>

using namespace vellora;
using json = nlohmann::json;

namespace {

// Records what the upgrade stores; answers a reference naming the call.
struct RecordingSink {
  std::vector<std::pair<std::string, std::string>> stored;  // mime, bytes
  MigrationAssetSink sink;
  RecordingSink() {
    sink.put = [this](std::string_view bytes, const std::string& mime) -> Result<json> {
      stored.emplace_back(mime, std::string(bytes));
      return json{{"assetHash", "h" + std::to_string(stored.size())}, {"mime", mime}};
    };
  }
};

json v1_with(json extra) {
  json doc = {{"schemaVersion", 1}, {"pages", json::array({{{"id", "p1"}}})}};
  doc.update(extra);
  return doc;
}

}  // namespace

TEST(MigrateV1, PageDefaults) {
  RecordingSink s;
  auto page = convert_v1_page(json{{"id", "p"}}, s.sink);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->dump(),
            R"({"backgroundAsset":null,"beautifiedItems":[],"height":820.0,"id":"p","images":[],"name":"Trang",)"
            R"("paper":"white","shapes":[],"strokes":[],"texts":[],"threeDItems":[],"webVideos":[],"width":1280.0})");
}

TEST(MigrateV1, MappingsCompareWholeTexts) {
  struct Case {
    json page;
    std::string paper;
  } cases[] = {{{{"paper", "grid"}}, "grid_5mm"},
               {{{"paper", "Grid"}}, "white"},
               {{{"paper", "dots"}}, "dots_5mm"},
               {{{"paper", "blackboard"}}, "blackboard"},
               {{{"paper", 3}}, "white"}};
  RecordingSink s;
  for (const auto& c : cases) EXPECT_EQ(convert_v1_page(c.page, s.sink)->at("paper"), c.paper) << c.page;
  EXPECT_EQ(convert_v1_beautified({{"engineUsed", "windows-ocr"}})["engineUsed"], "winrt_ocr");
  EXPECT_EQ(convert_v1_beautified({{"engineUsed", "WINDOWS-OCR"}})["engineUsed"], "manual");
  EXPECT_EQ(convert_v1_beautified({{"fontStyle", "chalk"}})["fontStyle"], "pangolin");
}

TEST(MigrateV1, StrokePointsRoundAndClamp) {
  auto stroke = convert_v1_stroke(
      {{"points", json::array({{{"x", 0.004}, {"y", 1.006}, {"pressure", 1.7}}, {{"x", -0.125}, {"y", 2}}, 7})}});
  EXPECT_EQ(stroke["points"], json::parse("[0.0,1.01,1.0,-0.13,2.0,0.5,0.0,0.0,0.5]"));
  EXPECT_EQ(stroke["bbox"], json::parse("[-0.13,0.0,0.0,2.0]"));
  auto empty = convert_v1_stroke(json{{"id", "s"}});
  EXPECT_EQ(empty["points"], json::array());
  EXPECT_EQ(empty["bbox"], json::parse("[0.0,0.0,0.0,0.0]"));
  EXPECT_EQ(convert_v1_shape({{"x2", 10}})["points"], json::parse("[0.0,0.0,10.0,0.0]"));
  EXPECT_EQ(convert_v1_stroke("not an object")["id"], "st");
}

TEST(MigrateV1, DataUrlsBecomeAssetsOrAreDropped) {
  RecordingSink s;
  json page = {{"backgroundPdfUrl", "data:application/pdf;base64,JVBERg=="},
               {"images", json::array({
                              {{"id", "web"}, {"dataUrl", "https://example.invalid/a.png"}},
                              {{"id", "bad"}, {"dataUrl", "data:image/png,notbase64"}},
                              {{"id", "ok"}, {"dataUrl", "data:image/png;base64,iVBORw=="}, {"label", "Hình"}},
                          })},
               {"threeDItems", json::array({{{"id", "m1"}, {"glbDataUrl", 5}},
                                            {{"id", "m2"}, {"glbDataUrl", "data:model/gltf-binary;base64,Z2xURg=="}},
                                            "kept as is"})}};
  auto out = convert_v1_page(page, s.sink);
  ASSERT_TRUE(out);
  ASSERT_EQ(s.stored.size(), 3u);  // background, picture, model: in that order
  EXPECT_EQ(s.stored[0].first, "application/pdf");
  EXPECT_EQ(s.stored[1].first, "image/png");
  EXPECT_EQ(s.stored[2].first, "model/gltf-binary");
  EXPECT_EQ(s.sink.dropped, 1u);  // only the undecodable data URL
  ASSERT_EQ(out->at("images").size(), 1u);
  EXPECT_EQ(out->at("images")[0]["label"], "Hình");
  EXPECT_FALSE(out->at("threeDItems")[0].contains("glbDataUrl"));
  EXPECT_FALSE(out->at("threeDItems")[0].contains("modelAsset"));
  EXPECT_EQ(out->at("threeDItems")[1]["modelAsset"]["assetHash"], "h3");
  EXPECT_EQ(out->at("threeDItems")[2], "kept as is");
}

TEST(MigrateV1, StoreFailureEndsTheUpgrade) {
  MigrationAssetSink sink;
  sink.put = [](std::string_view, const std::string&) -> Result<json> {
    return fail(app_error_new(ErrorCode::TooLarge, "Tài nguyên vượt 100 MB"));
  };
  auto out = migrate_v1_to_v2(
      v1_with({{"pages", json::array({{{"images", json::array({{{"dataUrl", "data:image/png;base64,iVBORw=="}}})}}})}}),
      sink);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::TooLarge);
}

TEST(MigrateV1, DocumentLevel) {
  RecordingSink s;
  auto out = migrate_v1_to_v2(
      v1_with({{"pages", json::array({json::object(), json::object(), json::object()})},
               {"activePageIndex", 7},
               {"stemTools", {{"ruler", {{"visible", false}, {"x", 1}}}, {"compass", {{"visible", true}, {"x", 10}}}}},
               {"classroom", {{"picker", {{"students", json::array({"  An ", 12, "", "Zoe"})}}}}}}),
      s.sink);
  ASSERT_TRUE(out) << out.error().message;
  const json& doc = out->document;
  EXPECT_EQ(doc["id"], "lesson");
  EXPECT_EQ(doc["title"], "Sổ chưa đặt tên");
  EXPECT_EQ(doc["activePageIndex"], 2);
  EXPECT_EQ(doc["stemTools"]["ruler"], nullptr);
  EXPECT_EQ(doc["stemTools"]["compass"], json::parse(R"({"x":10})"));
  EXPECT_EQ(doc["infiniteBoard"]["id"], "pg_inf");
  EXPECT_EQ(doc["infiniteBoard"]["name"], "Bảng vô hạn");
  EXPECT_EQ(doc["classroomTimer"].dump(),
            R"({"endsAtMs":null,"initialSec":300.0,"remainingSec":300.0,"visible":false,"x":40.0,"y":40.0})");
  EXPECT_EQ(doc["classroomPicker"].dump(), R"({"visible":false,"x":40.0,"y":160.0})");
  EXPECT_EQ(out->student_names, (std::vector<std::string>{"An", "Zoe"}));

  for (json index : {json(-1), json(1.5)}) {
    auto r = migrate_v1_to_v2(v1_with({{"activePageIndex", index}}), s.sink);
    EXPECT_EQ(r->document["activePageIndex"], 0) << index;
  }
  auto samples =
      migrate_v1_to_v2(v1_with({{"classroom", {{"picker", {{"students", json::array({" An ", "Linh"})}}}}}}), s.sink);
  EXPECT_TRUE(samples->student_names.empty());
}

TEST(MigrateV1, BoardOfTheWrongTypeGetsTheDefaultBoard) {
  RecordingSink s;
  for (json board : {json(nullptr), json(3), json("bảng"), json::array({json::object()}), json(true)}) {
    auto r = migrate_v1_to_v2(v1_with({{"infiniteBoard", board}}), s.sink);
    ASSERT_TRUE(r) << board;
    EXPECT_EQ(r->document["infiniteBoard"]["id"], "pg_inf") << board;
    EXPECT_EQ(r->document["infiniteBoard"]["name"], "Bảng vô hạn") << board;
  }
  auto given = migrate_v1_to_v2(v1_with({{"infiniteBoard", {{"id", "b1"}}}}), s.sink);
  EXPECT_EQ(given->document["infiniteBoard"]["id"], "b1");
  EXPECT_EQ(given->document["infiniteBoard"]["name"], "Trang");
}

TEST(MigrateV1, RefusesWhatIsNotVersionOne) {
  struct Case {
    json doc;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {json{{"pages", json::array()}}, ErrorCode::Corrupt, "Sổ không có trường phiên bản"},
      {json{{"schemaVersion", 2}, {"pages", json::array()}}, ErrorCode::Input, "Chỉ chuyển được sổ phiên bản 1"},
      {json{{"version", 1}}, ErrorCode::Corrupt, "Sổ v1 thiếu danh sách trang"},
      {json{{"schemaVersion", 1}, {"pages", json::array()}}, ErrorCode::Corrupt, "Sổ v1 không có trang nào"},
  };
  for (const auto& c : cases) {
    RecordingSink s;
    auto r = migrate_v1_to_v2(c.doc, s.sink);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_TRUE(is_sample_roster({}));
  EXPECT_FALSE(is_sample_roster({"An", "an"}));
}
