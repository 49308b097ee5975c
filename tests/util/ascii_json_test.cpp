#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/ascii_json.h"

using namespace vellora;

namespace {

bool all_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

TEST(AsciiJson, EveryCharacterBeyondAsciiBecomesAnEscapeOfTheSameValue) {
  struct Case {
    const char* what;
    std::string json;
    std::string ascii;
  } cases[] = {
      {"ASCII alone, escapes and control characters kept", R"({"a":"x\u001f\n\t\"\\","b":[1,2.5,null]})",
       R"({"a":"x\u001f\n\t\"\\","b":[1,2.5,null]})"},
      {"Vietnamese in a name and a value", "{\"Bài\":\"Đại số ệ\"}", R"({"B\u00e0i":"\u0110\u1ea1i s\u1ed1 \u1ec7"})"},
      {"characters beyond the plane, as surrogate pairs", "[\"\xF0\x9F\x98\x80\",\"a\xF4\x8F\xBF\xBF\"]",
       R"(["\ud83d\ude00","a\udbff\udfff"])"},
      {"a lone surrogate written as an escape", R"(["\udc00x","\ud800"])", R"(["\udc00x","\ud800"])"},
      {"a document inside a string", "{\"json\":\"{\\\"title\\\":\\\"Bài \xF0\x9F\x93\x90\\\\n\\\"}\"}",
       R"({"json":"{\"title\":\"B\u00e0i \ud83d\udcd0\\n\"}"})"},
      {"the last character of a long text", "\"" + std::string(21, 'a') + "\xC3\xA0\"",
       "\"" + std::string(21, 'a') + R"(\u00e0")"},
  };
  for (const auto& c : cases) {
    std::string ascii = ascii_json(c.json);
    EXPECT_EQ(ascii, c.ascii) << c.what;
    EXPECT_TRUE(all_ascii(ascii)) << c.what;
    // A lone surrogate escape is this system's own (what a page saved); the
    // library's reader refuses it, so its text alone is compared above.
    if (nlohmann::json::accept(c.json)) {
      EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(c.json)) << c.what;
    }
  }
  // The text inside a string reads back byte for byte.
  auto outer = nlohmann::json::parse(ascii_json(cases[4].json));
  EXPECT_EQ(outer["json"], nlohmann::json::parse(cases[4].json)["json"]);
  EXPECT_EQ(nlohmann::json::parse(outer["json"].get<std::string>())["title"], "Bài \xF0\x9F\x93\x90\n");
}

TEST(AsciiJson, BytesThatAreNotUtf8ReadAsABrowserDecodesThem) {
  // What a browser's UTF-8 decoder makes of each: one U+FFFD for each
  // maximal ill-formed part.
  struct Case {
    const char* what;
    std::string bytes;
    std::string escapes;
  } cases[] = {
      {"a byte that starts nothing", "\xFF", R"(\ufffd)"},
      {"a sequence cut short", "\xE1\xBB", R"(\ufffd)"},
      {"a four-byte sequence cut short", "\xF0\x9F\x98", R"(\ufffd)"},
      {"an overlong form", "\xC0\x80", R"(\ufffd\ufffd)"},
      {"a surrogate in bytes", "\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"beyond the last code point", "\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"a lead byte before ASCII", "\xE1x", R"(\ufffdx)"},
      {"a valid character after a cut one", "\xE1\xBB\xC3\xA0", R"(\ufffd\u00e0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_json("[\"a" + c.bytes + "b\"]"), "[\"a" + c.escapes + "b\"]") << c.what;
  }
  // At the very end of the text too.
  EXPECT_EQ(ascii_json("\"\xE1\xBB"), R"("\ufffd)");
}

TEST(AsciiJson, TextInAsciiIsHandedBackAsItIs) {
  std::string json = "{\"pages\":[" + std::string(1 << 16, ' ') + "]}";
  const char* buffer = json.data();
  std::string same = ascii_json(std::move(json));
  EXPECT_EQ(same.data(), buffer);
}

// A reply of megabytes is escaped in its own buffer when it has the room:
// the same text as a copy gives, and no second buffer of its size.
TEST(AsciiJson, TextWithRoomIsEscapedInItsOwnBuffer) {
  const std::string pad(300, 'x');
  struct Case {
    const char* what;
    std::string json;
  } cases[] = {
      {"one character first", "\"\xC3\xA0" + pad + "\""},
      {"one character last", "\"" + pad + "\xE1\xBB\x87\""},
      {"characters of every width, side by side and apart",
       "[\"B\xC3\xA0i\xE1\xBB\x87\xF0\x9F\x98\x80" + pad + "\xC4\x90" + pad + "\xF4\x8F\xBF\xBF\"]"},
      {"bytes that are not UTF-8 among them", "[\"\xFF" + pad + "\xE1\xBB" + pad + "\xE1x\xF0\x9F\x98\"]"},
      {"a text mostly beyond ASCII", "\"" + std::string(40, 'a') +
                                         [] {
                                           std::string s;
                                           for (int i = 0; i < 200; ++i) s += "\xE1\xBB\x87";
                                           return s;
                                         }() +
                                         "\""},
  };
  for (const auto& c : cases) {
    std::string copy_road = ascii_json(std::string(c.json));  // no room: copied
    std::string roomy;
    roomy.reserve(c.json.size() * 5);
    roomy = c.json;
    const char* buffer = roomy.data();
    std::string escaped = ascii_json(std::move(roomy));
    EXPECT_EQ(escaped, copy_road) << c.what;
    EXPECT_TRUE(all_ascii(escaped)) << c.what;
    if (c.what != std::string("a text mostly beyond ASCII")) {
      EXPECT_EQ(escaped.data(), buffer) << c.what;
    }
  }
}
