// Nesting depth of outside JSON: every command that takes a free-form JSON
// value reads it within kJsonMaxDepth and refuses deeper text with its usual
// argument refusal, however deep, instead of ending the process.
#include <gtest/gtest.h>

#include "services/feedback/feedback_queue.h"
#include "services/update/manifest.h"
#include "support/command_fixture.h"
#include "util/strict_json.h"

using namespace vellora;
using nlohmann::json;

namespace {

// `levels` arrays, one inside the other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct FreeFormCommand {
  std::string name;
  std::string key;     // the argument that takes any JSON value
  std::string others;  // the rest of the arguments, as members
};

const FreeFormCommand kCommands[] = {
    {"ai_ask", "req", ""},
    {"feedback_submit", "input", ""},
    {"telemetry_track", "payload", R"(,"eventName":"pdf_export_done")"},
};

// The arguments object is level 1, so the value gets the levels below it.
std::string body(const FreeFormCommand& c, std::size_t depth) {
  return "{\"" + c.key + "\":" + nested(depth - 1) + c.others + "}";
}

struct JsonDepth : test::CommandFixture {
  void SetUp() override { start(); }
};

}  // namespace

TEST_F(JsonDepth, FreeFormArgumentsAreReadUpToTheLimitAndRefusedPastIt) {
  const std::string too_deep = "nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels";
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.name);
    auto at_limit = call_text(c.name, body(c, kJsonMaxDepth));
    EXPECT_EQ(at_limit.body.find(too_deep), std::string::npos) << at_limit.body;

    for (std::size_t depth : {kJsonMaxDepth + 1, std::size_t{100'000}, std::size_t{1'000'000}}) {
      SCOPED_TRACE(depth);
      auto past = call_text(c.name, body(c, depth));
      ASSERT_EQ(past.kind, IpcReply::Kind::Refusal) << past.body.substr(0, 200);
      EXPECT_TRUE(past.body.starts_with("invalid args")) << past.body;
      EXPECT_NE(past.body.find(too_deep), std::string::npos) << past.body;
    }
  }
  // The event at the limit was stored: its value was read, then dropped as
  // no property the event keeps.
  EXPECT_EQ(ok("telemetry_status")["queuedCount"], 1);
}

TEST(JsonDepthReader, TheLimitCountsBracketsOutsideStringsAndNamesTheLine) {
  struct Case {
    std::string text;
    bool refused;
    std::size_t line;
  } cases[] = {
      {nested(kJsonMaxDepth), false, 0},
      {nested(kJsonMaxDepth + 1), true, 1},
      {"{\"a\":" + nested(kJsonMaxDepth - 1) + "}", false, 0},
      {"{\"a\":\n\n" + nested(kJsonMaxDepth) + "}", true, 3},
      // Brackets inside strings, escaped quotes among them, are text.
      {"[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]", false, 0},
      {std::string(kJsonMaxDepth, '[') + "{}" + std::string(kJsonMaxDepth, ']'), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto read = read_json(c.text);
    auto ordered = read_ordered_json(c.text, DuplicateKeys::Refuse);
    EXPECT_EQ(!read, c.refused);
    EXPECT_EQ(!ordered, c.refused);
    if (c.refused && !read) {
      EXPECT_TRUE(read.error().too_deep);
      EXPECT_EQ(read.error().line, c.line);
      EXPECT_EQ(error_from_json(read.error()).code, ErrorCode::Corrupt);
    }
  }
}

TEST(JsonDepthReader, StoredFilesAndServerAnswersShareTheLimit) {
  const std::string deep = "[" + nested(100'000) + "]";
  EXPECT_FALSE(parse_feedback_queue(deep));
  auto manifest = read_update_manifest("{\"version\":" + nested(kJsonMaxDepth) + "}");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), "nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  auto shallow = read_update_manifest("{\"version\":" + nested(kJsonMaxDepth - 1) + "}");
  ASSERT_FALSE(shallow);
  EXPECT_EQ(shallow.error().find("nesting"), std::string::npos) << shallow.error();
}
