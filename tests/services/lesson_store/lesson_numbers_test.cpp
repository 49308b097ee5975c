// A number that a save accepts opens as the number a browser reads from the
// saved text; one that a save refuses never reaches the disk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "services/document/canonical_json.h"
#include "services/lesson_store/lesson_store.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;

namespace {

std::string doc_with(const std::string& number) {
  return R"({"schemaVersion":2,"id":"les_1","title":"t","pages":[{"id":"pg_1","strokes":[]}],"zoom":[)" + number + "]}";
}

}  // namespace

TEST(LessonNumbers, SaveThenOpenGivesTheSameNumber) {
  const std::vector<std::string> accepted = {
      "0." + std::string(349, '0') + "1",
      "0." + std::string(326, '0') + "1",
      "-0." + std::string(340, '0') + "9",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1.7976931348623157e308",
      "0.1000000000000000055511151231257827021181583404541015625",
      "3." + std::string(500, '3'),
      "1e-5",
      "1e21",
      "-0.0",
  };
  for (const auto& number : accepted) {
    TempDir dir;
    AssetStore assets{Config{}};
    LessonStore store{dir.path(), assets, Config{}};
    ASSERT_TRUE(store.save("les_1", doc_with(number))) << number.substr(0, 40);
    auto opened = store.open("les_1");
    ASSERT_TRUE(opened) << number.substr(0, 40);
    auto parsed = nlohmann::json::parse(opened->json);
    double got = parsed["zoom"][0].get<double>();
    double expected = std::strtod(number.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << number.substr(0, 40) << " opened as " << got;
  }
  for (const std::string number : {"1e400", "-1.7976931348623159e308"}) {
    TempDir dir;
    AssetStore assets{Config{}};
    LessonStore store{dir.path(), assets, Config{}};
    EXPECT_FALSE(store.save("les_1", doc_with(number))) << number;
    EXPECT_FALSE(std::filesystem::exists(dir / "lessons/les_1/lesson.json")) << number;
  }
}

// The opened text writes every number as the canonical writer writes the
// value a reference parse of the saved text reads: plain decimals up to and
// past the length the reader converts exactly on its own, with and without
// zeros ending their fraction.
TEST(LessonNumbers, OpenedTextWritesNumbersAsTheReferenceDoes) {
  const std::vector<std::string> numbers = {
      "123.45",
      "-0.512",
      "0.30",
      "100.0",
      "0.1",
      "0.3",
      "2.675",
      "123456789012345.6",
      "12345678901234.5",
      "-99999999999999.9",
      "0.999999999999999",
      "0.9999999999999999",
      "9007199254740993.0",
      "0.0000000000000000000001",
      "0.00000000000000000000001",
      "1.0000000000000002",
      "4.35",
      "5e-324",
      "1.5e1",
      "0.000123",
      // Fractions ending in zeros, written as their trimmed form when that
      // is the shortest text of the value.
      "123.40",
      "-0.50",
      "5.00",
      "-0.00",
      "100.000",
      "0.00010",
      "0.00001000",
      "4.350",
      "2.6750",
      "12345678901234.50",
      "123456789012345.0",
      "0.999999999999999000",
      "1.00000000000000020",
  };
  for (const auto& number : numbers) {
    TempDir dir;
    AssetStore assets{Config{}};
    LessonStore store{dir.path(), assets, Config{}};
    ASSERT_TRUE(store.save("les_1", doc_with(number))) << number;
    auto opened = store.open("les_1");
    ASSERT_TRUE(opened) << number;
    EXPECT_EQ(opened->json, canonical_json_text(nlohmann::json::parse(doc_with(number)))) << number;
  }
}
