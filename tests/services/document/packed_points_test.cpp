// The packed form of a JSON text read back: the same value, every number
// bit for bit, whatever the points hold; texts the frame cannot carry are
// refused.
#include "services/document/packed_points.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/packed_frame.h"
#include "util/panic.h"

using namespace vellora;
using vellora::test::same;
using vellora::test::unpack;
using Json = nlohmann::ordered_json;

namespace {

std::string lesson_with(const std::string& page) {
  return R"({"json":"","migratedFrom":null,"droppedAssets":0,"document":{"id":"les_1","pages":[)" + page + "]}}";
}

}  // namespace

TEST(PackedPoints, ReadsBackAsTheSameValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty lesson", R"({"json":"","document":{"id":"les_1","pages":[]}})"},
      {"no strokes", lesson_with(R"({"id":"pg_1","strokes":[],"texts":[{"text":"a","x":1.5}]})")},
      {"a stroke",
       lesson_with(R"({"strokes":[{"id":"s","bbox":[1.25,2,3,4],"points":[10.25,20.5,0.375,11,21.75,0.4]}]})")},
      {"huge and tiny",
       lesson_with(R"({"strokes":[{"points":[1e308,-1.7976931348623157e308,5e-324,2.2250738585072014e-308,)"
                   R"(9007199254740993,2147483647,-2147483648,2147483648]}]})")},
      {"zeros", lesson_with(R"({"strokes":[{"points":[0,-0.0,0.0,-0.0,0.5,-0.5]}]})")},
      {"decimals",
       lesson_with(R"({"strokes":[{"points":[1e-7,1.00000001e-7,0.1,0.2,0.30000000000000004,123.40,4.350,2.675]}]})")},
      {"mixed scales in one lesson",
       lesson_with(R"({"strokes":[{"points":[1,2,3]},{"points":[0.001,0.002]},{"points":[1.5,3.14159265358979]}]},)"
                   R"({"shapes":[{"kind":"line","points":[ 1 , 2 ,3.5 ]}]})")},
      {"unicode and look-alikes",
       lesson_with(R"({"name":"Trang \"points\": [1,2] \u00e9 \ud83d\ude00 Tiếng Việt","texts":[{"text":"points"}],)"
                   R"("strokes":[{"points":[1,2,3],"x":{"points":"[4,5]"}}]})")},
      {"points that stay text",
       lesson_with(R"({"points":[],"a":{"points":[[1,2],[3,4]]},"b":{"points":[1,"x"]},"c":{"points":[1,null]}})")},
      {"duplicate keys", lesson_with(R"({"strokes":[{"points":[1,2],"points":[3.25,4]}]})")},
      {"originals inside items",
       lesson_with(R"({"beautified":[{"originalStrokes":[{"points":[7.77,8.88,0.999]}]}],"strokes":[]})")},
  };
  for (const auto& [what, text] : cases) {
    auto frame = pack_points(text, 256);
    ASSERT_TRUE(frame) << what;
    EXPECT_TRUE(same(unpack(*frame), Json::parse(text))) << what;
  }
}

// A stroke's points written with two and three decimals go at about a byte
// and a half a number, a third of their text.
TEST(PackedPoints, StrokesGoInAboutAThirdOfTheirText) {
  std::string points;
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) points += ',';
    points += std::to_string(100 + (i % 97)) + "." + std::to_string(10 + i % 89);
    points += "," + std::to_string(200 + (i % 53)) + ".5";
    points += ",0." + std::to_string(100 + i % 899);
  }
  std::string text = lesson_with(R"({"strokes":[{"points":[)" + points + "]}]}");
  auto frame = pack_points(text, 256);
  ASSERT_TRUE(frame);
  EXPECT_LT(frame->size(), text.size() / 2);
  EXPECT_TRUE(same(unpack(*frame), Json::parse(text)));
}

TEST(PackedPoints, RefusesWhatTheMarkerOrThePageCannotCarry) {
  EXPECT_FALSE(pack_points(lesson_with(R"({"name":"a\u0000b","strokes":[{"points":[1]}]})"), 256));
  EXPECT_FALSE(pack_points(lesson_with(R"({"name":"\\u0000","strokes":[]})"), 256));
  std::string deep = std::string(10, '[') + "0" + std::string(10, ']');
  EXPECT_FALSE(pack_points(lesson_with(R"({"x":)" + deep + "}"), 12));
  EXPECT_TRUE(pack_points(lesson_with(R"({"x":)" + deep + "}"), 16));
}

// A reply's rest is sent after its first part only where packs() says it
// will pack: it never promises what packing refuses, at and around each
// bound, and it takes what a lesson holds.
TEST(PackedPoints, PacksSaysWhatPackingGives) {
  std::string deep = std::string(10, '[') + "0" + std::string(10, ']');
  for (const std::string& text : {
           lesson_with(R"({"name":"a\u0000b","strokes":[{"points":[1]}]})"),
           lesson_with(R"({"name":"\\u0000","strokes":[]})"),
           lesson_with(R"({"x":)" + deep + "}"),
           lesson_with(R"({"name":"[[[[[[[[[[[[[[\"]]","strokes":[{"points":[1,2,0.5]}]})"),
           std::string(R"([{"id":"pg_1","strokes":[{"points":[[1],[2]]}]}])"),
       }) {
    for (std::size_t depth = 1; depth <= 20; ++depth) {
      SCOPED_TRACE(text + " within " + std::to_string(depth));
      if (packs(text, depth)) EXPECT_TRUE(pack_points(text, depth));
    }
    EXPECT_EQ(packs(text, 256), pack_points(text, 256).has_value()) << text;
  }
}

// The nesting bound is counted bracket by bracket: a text whose brackets do
// not balance would leave the count, and the bound with it, wrong. A close
// before its open is caught where it stands, not only at the end: an open
// after it would bring the count back to nothing by the end of the text.
TEST(PackedPoints, ATextWhoseBracketsDoNotBalancePanics) {
  for (const std::string text : {R"({"a":[1]}})", R"(]{"a":[{"b":2}]})", R"({"a":[[{"points":[1,2]}])", R"({"a":"]"}])",
                                 "][", R"(}{"points":[1,2]}{)"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(pack_points(text, 256), Panic);
  }
  // Brackets inside strings and points arrays are not counted.
  EXPECT_TRUE(pack_points(R"({"a":"[[[","points":[1,2],"b":"}"})", 256));
}
