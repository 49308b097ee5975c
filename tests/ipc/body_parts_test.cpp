#include <gtest/gtest.h>

#include "ipc/body_parts.h"

using namespace vellora;

TEST(BodyParts, ParsesOnlyAPartWithinItsCount) {
  struct Case {
    const char* value;
    std::optional<std::pair<std::size_t, std::size_t>> part;
  } cases[] = {
      {"0/1", std::pair<std::size_t, std::size_t>{0, 1}},
      {"2/3", std::pair<std::size_t, std::size_t>{2, 3}},
      {"3/3", std::nullopt},
      {"0/0", std::nullopt},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"/2", std::nullopt},
      {"1/", std::nullopt},
      {"-1/2", std::nullopt},
      {"1/2/3", std::nullopt},
      {" 1/2", std::nullopt},
      {"1/2 ", std::nullopt},
      {"99999999999999999999999/2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_body_part(c.value);
    ASSERT_EQ(got.has_value(), c.part.has_value()) << c.value;
    if (got) EXPECT_EQ(std::make_pair(got->index, got->count), *c.part) << c.value;
  }
}

TEST(BodyParts, JoinsPartsInOrderAndRefusesAnyOtherSequence) {
  using Step = BodyParts::Step;
  struct Sent {
    const char* upload;
    const char* part;
    const char* bytes;
    Step step;
    const char* body;  // the joined body on Whole
  };
  struct Case {
    const char* what;
    std::vector<Sent> sent;
  } cases[] = {
      {"one part is the whole body", {{"a", "0/1", "abc", Step::Whole, "abc"}}},
      {"three parts in order",
       {{"a", "0/3", "ab", Step::More, ""},
        {"a", "1/3", "cd", Step::More, ""},
        {"a", "2/3", "e", Step::Whole, "abcde"}}},
      {"two bodies at once stay apart",
       {{"a", "0/2", "A1", Step::More, ""},
        {"b", "0/2", "B1", Step::More, ""},
        {"b", "1/2", "B2", Step::Whole, "B1B2"},
        {"a", "1/2", "A2", Step::Whole, "A1A2"}}},
      {"empty parts", {{"a", "0/2", "", Step::More, ""}, {"a", "1/2", "", Step::Whole, ""}}},
      {"a body that does not start at part 0", {{"a", "1/2", "x", Step::Refused, ""}}},
      {"a part skipped drops the body",
       {{"a", "0/3", "x", Step::More, ""}, {"a", "2/3", "z", Step::Refused, ""}, {"a", "1/3", "y", Step::Refused, ""}}},
      {"a part repeated", {{"a", "0/3", "x", Step::More, ""}, {"a", "0/3", "x", Step::Refused, ""}}},
      {"another count midway", {{"a", "0/3", "x", Step::More, ""}, {"a", "1/2", "y", Step::Refused, ""}}},
      {"a malformed part", {{"a", "0/2", "x", Step::More, ""}, {"a", "one/2", "y", Step::Refused, ""}}},
      {"a refused body may start again",
       {{"a", "0/2", "x", Step::More, ""},
        {"a", "0/2", "x", Step::Refused, ""},
        {"a", "0/2", "p", Step::More, ""},
        {"a", "1/2", "q", Step::Whole, "pq"}}},
  };
  for (const auto& c : cases) {
    BodyParts parts;
    for (const auto& s : c.sent) {
      auto added = parts.add(s.upload, s.part, s.bytes);
      EXPECT_EQ(added.step, s.step) << c.what << ": part " << s.part << " of " << s.upload;
      if (s.step == Step::Whole) EXPECT_EQ(added.body, s.body) << c.what;
    }
  }
}

TEST(BodyParts, ClearDropsUnfinishedBodies) {
  BodyParts parts;
  EXPECT_EQ(parts.add("a", "0/2", "x").step, BodyParts::Step::More);
  parts.clear();
  EXPECT_EQ(parts.add("a", "1/2", "y").step, BodyParts::Step::Refused);
  EXPECT_EQ(parts.add("a", "0/2", "p").step, BodyParts::Step::More);
  EXPECT_EQ(parts.add("a", "1/2", "q").body, "pq");
}
