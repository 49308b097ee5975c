/*
 * Holds the two ways of checking a lesson to the same answers: validating a parsed tree, and
 * scanning its text and asking the scan. A table of small edits to one valid lesson pins the error
 * code and message for each, and both ways must give the same error. Further tests pin which
 * member names excuse embedded base64, the facts gathered from a lesson, and the nesting bound
 * under five readers. In that last test each reader fills a fresh scan before the scan is asked
 * anything.
 */
#include <gtest/gtest.h>

#include "services/document/canonical_json.h"
#include "services/document/lesson_document.h"
#include "services/document/lesson_reader.h"
#include "util/json_events.h"

using namespace vellora;
using nlohmann::json;

namespace {

// One page with an id and a strokes array is enough to pass every check, so each case below has
// only the fault it adds. The cases also rely on page 0 being there.
json valid() { return json::parse(R"({"schemaVersion":2,"id":"les_a","pages":[{"id":"pg_1","strokes":[]}]})"); }

}  // namespace

TEST(LessonDocument, VersionTwoChecksInOrder) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    // None means the lesson must pass, and the message is then not compared.
    std::optional<ErrorCode> code;
    std::string message;
  };
  // A case with two faults shows which check comes first: version 3 with its pages erased must
  // report the version, not the missing pages.
  std::vector<Case> cases = {
      {"valid", [](json&) {}, std::nullopt, ""},
      {"float version", [](json& d) { d["schemaVersion"] = 2.0; }, ErrorCode::Corrupt, "Sổ không có trường phiên bản"},
      {"text version beside version", [](json& d) { d["schemaVersion"] = "2", d["version"] = 2; }, std::nullopt, ""},
      {"version 0", [](json& d) { d["schemaVersion"] = 0; }, ErrorCode::Corrupt, "Phiên bản sổ không hợp lệ"},
      {"version 3 before structure", [](json& d) { d["schemaVersion"] = 3, d.erase("pages"); }, ErrorCode::Version,
       "Sổ được tạo bởi phiên bản Vellora mới hơn, hãy cập nhật ứng dụng"},
      {"version 1", [](json& d) { d["schemaVersion"] = 1; }, ErrorCode::Input, "Chỉ ghi sổ ở schema v2"},
      {"pages not array", [](json& d) { d["pages"] = json::object(); }, ErrorCode::Input, "Sổ thiếu danh sách trang"},
      {"pages empty", [](json& d) { d["pages"] = json::array(); }, ErrorCode::Input, "Sổ phải có ít nhất 1 trang"},
      {"id not text", [](json& d) { d["id"] = 5; }, ErrorCode::Input, "Sổ thiếu mã"},
      {"strokes null", [](json& d) { d["pages"][0]["strokes"] = nullptr; }, ErrorCode::Input,
       "Trang trong sổ thiếu mã hoặc danh sách nét"},
      {"page not object", [](json& d) { d["pages"].push_back(3); }, ErrorCode::Input,
       "Trang trong sổ thiếu mã hoặc danh sách nét"},
      {"board unchecked",
       [](json& d) {
         // The board has neither id nor strokes and still passes, unlike a page.
         d["infiniteBoard"] = {{"name", "b"}};
       },
       std::nullopt, ""},
      {"image data",
       [](json& d) {
         // The braces build an array of one object: the inner pair is a member, the next level its
         // object, the outer one the list.
         d["pages"][0]["images"] = {{{"src", "data:image/png;base64,AAAA"}}};
       },
       ErrorCode::Input, "Sổ v2 không được nhúng dữ liệu base64, hãy dùng assets/"},
      {"data in text",
       [](json& d) {
         d["pages"][0]["texts"] = {{{"text", "data:x;base64,AA"}}};
       },
       std::nullopt, ""},
      {"data in page name", [](json& d) { d["pages"][0]["name"] = "data:x;base64,AA"; }, std::nullopt, ""},
      {"data in latex array", [](json& d) { d["latex"] = {"data:x;base64,AA"}; }, std::nullopt, ""},
      {"data without base64", [](json& d) { d["src"] = "data:image/png,AAAA"; }, std::nullopt, ""},
      {"capital prefix", [](json& d) { d["src"] = "DATA:x;base64,AA"; }, std::nullopt, ""},
      {"empty students",
       [](json& d) {
         // An empty list is refused too: it is the presence of the member that counts, not the
         // names in it.
         d["classroom"] = {{"picker", {{"students", json::array()}}}};
       },
       ErrorCode::Input, "Sổ v2 không được chứa danh sách học sinh"},
      {"picker without students",
       [](json& d) {
         d["classroom"] = {{"picker", {{"x", 1}}}};
       },
       std::nullopt, ""},
      {"classroomPicker",
       [](json& d) {
         d["classroomPicker"] = {{"students", {"An"}}};
       },
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    json doc = valid();
    c.change(doc);
    // Tree and text must hold the same document, so the text is dumped from the edited tree rather
    // than written by hand.
    auto from_tree = validate_lesson_v2(doc);
    LessonScan scan;
    ASSERT_TRUE(scan_lesson_text(doc.dump(), scan)) << c.name;
    auto from_text = scan.validate_v2();
    // These two must stop the test on a mismatch, since error() below may only be read from a
    // result that failed.
    ASSERT_EQ(from_tree.has_value(), !c.code.has_value()) << c.name;
    ASSERT_EQ(from_text.has_value(), !c.code.has_value()) << c.name;
    if (!c.code) continue;
    EXPECT_EQ(from_tree.error().code, *c.code) << c.name;
    EXPECT_EQ(from_tree.error().message, c.message) << c.name;
    // The text's error is compared with the tree's own, which the two lines above have tied to the
    // table.
    EXPECT_EQ(from_text.error(), from_tree.error()) << c.name;
  }
  json v3 = valid();
  v3["schemaVersion"] = 3;
  // The detail must hold the version as a double: std::get throws if another type is stored.
  EXPECT_EQ(std::get<double>(validate_lesson_v2(v3).error().detail.at("schemaVersion")), 3);
}

TEST(LessonDocument, Base64RuleFollowsTheMemberName) {
  EXPECT_TRUE(contains_base64(json("data:;base64,")));
  EXPECT_FALSE(contains_base64(json("data:;base64,"), "label"));
  // An array passes on the name it sits under: none here, so the data counts, and "title" in the
  // next line, so it is excused.
  EXPECT_TRUE(contains_base64(json::parse(R"([["data:;base64,"]])")));
  EXPECT_FALSE(contains_base64(json::parse(R"({"title":["data:;base64,"]})")));
  // A member inside the excused array goes by its own name, so "src" is caught even under "title".
  EXPECT_TRUE(contains_base64(json::parse(R"({"title":[{"src":"data:;base64,"}]})")));
}

TEST(LessonDocument, FactsOfTheLibraryRow) {
  auto doc = json::parse(R"({
    "schemaVersion":2,"id":"x","title":"T","mode":"infinite","updatedAtMs":1700000000000,
    "pages":[
      {"id":"a","paper":"lined_wide","name":"Trang 1","strokes":[1,2,3],
       "texts":[{"text":"một"},{"x":1},{"text":""}],"slideContent":{"title":"Slide"}},
      {"id":"b","name":7,"strokes":[1,2,3,4],"beautifiedItems":[{"text":"công thức"}]}],
    "infiniteBoard":{"name":"Bảng","strokes":[1,2]}})");
  auto scan = scan_lesson_value(doc);
  // 3 strokes on page a, 4 on page b and 2 on the board make 9, though the board is not counted as
  // a page.
  EXPECT_EQ(scan.stroke_count(), 9);
  EXPECT_EQ(scan.page_count(), 2);
  EXPECT_EQ(scan.first_page_paper(), "lined_wide");
  EXPECT_EQ(scan.updated_at_ms(), 1700000000000);
  // The empty text still adds its separator, hence two spaces before "Slide"; the text without a
  // "text" member and the page name 7 add nothing.
  EXPECT_EQ(scan.search_text(), "Trang 1 một  Slide công thức Bảng");
  EXPECT_TRUE(scan.usable_for("x"));
  EXPECT_FALSE(scan.usable_for("y"));

  // The text of a save is read the same way, the last of twice-named members counting.
  LessonScan text_scan;
  ASSERT_TRUE(scan_lesson_text(R"({"id":"a","pages":[],"id":"b","schemaVersion":1})", text_scan));
  EXPECT_EQ(text_scan.id(), "b");
  // An empty pages array still counts as one page, though it has no paper to give.
  EXPECT_EQ(text_scan.page_count(), 1);
  EXPECT_FALSE(text_scan.first_page_paper());
  EXPECT_TRUE(text_scan.usable_for("b"));  // version 1 with a pages array
}

namespace {

// A lesson of two pages whose second holds containers nested so that the
// deepest lies `depth` levels down, the document being level 1: arrays, or
// objects of one member.
std::string nested_lesson(std::size_t depth, bool objects) {
  // Depth must be at least 4: the empty strokes arrays already lie at level 4, and a depth below 3
  // would wrap round, being unsigned. Depth 256 gives 253 nested containers.
  std::size_t inner = depth - 3;  // the document, "pages" and the page hold the rest
  std::string nest;
  for (std::size_t i = 0; i < inner; ++i) nest += objects ? R"({"k":)" : "[";
  nest += "0";
  nest.append(inner, objects ? '}' : ']');
  return R"({"schemaVersion":2,"id":"les_a","pages":[{"id":"p0","strokes":[]},{"id":"p1","strokes":[],"x":)" + nest +
         "}]}";
}

}  // namespace

// The bound holds for every reader that feeds a scan, the pages read whole
// or apart; a document nested past it stays usable, as a stored one must.
TEST(LessonDocument, NestingPastTheBoundIsRefusedWhicheverReaderFedTheScan) {
  using Reader = std::function<bool(std::string_view, LessonScan&)>;
  const std::vector<std::pair<std::string, Reader>> readers = {
      {"check of a save", [](std::string_view t, LessonScan& s) { return scan_lesson_text(t, s); }},
      {"event reader", [](std::string_view t, LessonScan& s) { return parse_json_events(t, s, NumberValues::Exact); }},
      {"open, read whole",
       [](std::string_view t, LessonScan& s) {
         CanonicalJsonWriter writer;
         return read_lesson_text(t, writer, s);
       }},
      {"open, every page apart",
       [](std::string_view t, LessonScan& s) {
         CanonicalJsonWriter writer;
         // With these sizes even this short text has each page read as a run of its own, so the
         // depth found in the second page must be carried into the joined scan.
         return read_lesson_text(t, writer, s, {.from_text_bytes = 0, .run_bytes = 1});
       }},
      {"tree",
       [](std::string_view t, LessonScan& s) {
         s = scan_lesson_value(json::parse(t));
         // json::parse throws on a bad text, so there is no failure to return.
         return true;
       }},
  };
  // 4 is the least the helper can build, 255 to 257 straddle the bound, and 300 lies well past it.
  for (std::size_t depth : {4, 255, 256, 257, 300}) {
    for (bool objects : {false, true}) {
      std::string text = nested_lesson(depth, objects);
      for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name + ", " + std::to_string(depth) + (objects ? " objects" : " arrays"));
        LessonScan scan;
        ASSERT_TRUE(read(text, scan));
        // The exact depth is expected past the bound too, so a reader may not stop counting there.
        EXPECT_EQ(scan.deepest_level(), depth);
        auto checked = scan.validate_v2();
        // The bound is inclusive: 256 passes and 257 fails. The message below spells the number
        // out, so a change of the constant must reach it and the depths above.
        EXPECT_EQ(checked.has_value(), depth <= kLessonMaxDepth);
        if (!checked) {
          EXPECT_EQ(checked.error().code, ErrorCode::Input);
          EXPECT_EQ(checked.error().message, "Sổ lồng nhau quá sâu (hơn 256 tầng)");
        }
        EXPECT_TRUE(scan.usable_for("les_a"));
      }
    }
  }
}
