/*
 * Checks the canonical text of JSON documents: parse events drive CanonicalJsonWriter, whose text
 * is then taken, and the same form is expected from a parsed tree.
 */
#include <gtest/gtest.h>

#include "util/canonical_json.h"
#include "util/json_events.h"

using namespace vellora;

namespace {

std::optional<std::string> canonical(std::string_view text) {
  CanonicalJsonWriter writer;
  // The writer may already hold part of the text when the parser refuses the rest, so the text is
  // taken only after success.
  if (!parse_json_events(text, writer, NumberValues::Exact)) return std::nullopt;
  return writer.take();
}

}  // namespace

TEST(CanonicalJson, SortsMembersAndNormalisesNumbers) {
  struct Case {
    std::string in, out;
  };
  // Of a repeated key the last value stays. A number written with a point or an exponent keeps a
  // fraction: 1e2 becomes 100.0, while -3 stays whole.
  std::vector<Case> cases = {
      {R"({"b":1,"a":[2.50,1e2,-3,0.1],"c":{"z":null,"y":true}})",
       R"({"a":[2.5,100.0,-3,0.1],"b":1,"c":{"y":true,"z":null}})"},
      {R"({"k":1,"k":2,"a":0})", R"({"a":0,"k":2})"},
      {R"({"pages":[{"strokes":[],"id":"p"}],"id":"x","zz":{"b":{"d":1,"c":2},"a":"\u00e9\n\"\u0001"}})",
       R"({"id":"x","pages":[{"id":"p","strokes":[]}],"zz":{"a":"é\n\"\u0001","b":{"c":2,"d":1}}})"},
      {"  [ ]  ", "[]"},
      {"18446744073709551615", "18446744073709551615"},
      {"-0.0", "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in), c.out) << c.in;
}

TEST(CanonicalJson, RefusesWhatIsNotJson) {
  // The length 3 keeps the zero byte behind "{}" in the string, where a plain literal would end at
  // it.
  for (std::string bad : std::vector<std::string>{"", "{", "{\"a\":1}x", "[1,]", "\"\xff\"", std::string("{}\0", 3), "NaN", "\"\\ud800\""}) {
    EXPECT_FALSE(canonical(bad)) << bad;
  }
}

TEST(CanonicalJson, TreeAndTextGiveTheSameForm) {
  std::string text = R"({"t":[{"y":1.25,"x":-7},"s"],"a":{"c":[],"b":{}},"n":12345678901234})";
  EXPECT_EQ(canonical_json_text(nlohmann::json::parse(text)), canonical(text));
  // Deep nesting neither recurses in the parser nor in the writer.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(canonical(deep), deep);
}
