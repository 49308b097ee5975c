/*
 * Sends bodies in numbered parts through BodyParts and checks the step each add call answers, and
 * the joined body once it is whole. Most tests are tables: a row lists its parts in sending order,
 * and what BodyParts holds under an upload name carries over from one add to the next, so the
 * order within a row matters. The part text itself, "index/count", is first checked alone through
 * parse_body_part. The last test hands over a fake clock, so time passes only where the test
 * advances it.
 */
#include <gtest/gtest.h>

#include "ipc/body_parts.h"
#include "support/fake_clock.h"

using namespace vellora;
namespace test = vellora::test;

// The index counts from 0 and must stay below the count: "2/3" is the last of three parts, "3/3"
// is past the end, and no index fits a count of 0. A missing side, a sign, a space, a third field
// or a number too large for std::size_t gives nothing, not the part that could be read.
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
    // ASSERT ends the test when only one side has a value, so the line below never dereferences an
    // empty c.part.
    ASSERT_EQ(got.has_value(), c.part.has_value()) << c.value;
    if (got) EXPECT_EQ(std::make_pair(got->index, got->count), *c.part) << c.value;
  }
}

// A refusal also drops what was held: after parts 0 and 2 of 3, part 1 is refused too, though it
// was the one due before part 2 came. Only a new part 0 starts the upload again, and then nothing
// of the old bytes is left in it ("pq", without the "x").
TEST(BodyParts, JoinsPartsInOrderAndRefusesAnyOtherSequence) {
  using Step = BodyParts::Step;
  // One add call and the answer it must give. The body is compared only when the step is Whole, so
  // the other rows leave it empty.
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
  // With the held part 0 gone, part 1 has nothing to follow and is refused like any body that does
  // not start at 0.
  EXPECT_EQ(parts.add("a", "1/2", "y").step, BodyParts::Step::Refused);
  EXPECT_EQ(parts.add("a", "0/2", "p").step, BodyParts::Step::More);
  EXPECT_EQ(parts.add("a", "1/2", "q").body, "pq");
}

// The caps of bodies sent in parts: a joined body no larger than its
// command takes whole, no more parts than the limit, no more bodies under
// way at once than the limit. A body past a cap is dropped.
TEST(BodyParts, PartsAreCappedAsWholeBodiesAre) {
  using Step = BodyParts::Step;
  struct Sent {
    const char* upload;
    const char* part;
    std::string bytes;
    // The cap goes along with each part and is held against the joined length: "abc" and "def"
    // make 6 bytes, which pass a cap of 6 and break a cap of 5 at the second part. Without a value
    // there is no cap.
    std::optional<std::uint64_t> max_bytes;
    Step step;
  };
  struct Case {
    const char* what;
    std::vector<Sent> sent;
  } cases[] = {
      {"a body of exactly its cap", {{"a", "0/2", "abc", 6, Step::More}, {"a", "1/2", "def", 6, Step::Whole}}},
      {"a body one byte past its cap is dropped",
       {{"a", "0/2", "abc", 5, Step::More},
        {"a", "1/2", "def", 5, Step::TooLarge},
        {"a", "1/2", "d", 5, Step::Refused}}},
      {"a first part past the cap", {{"a", "0/2", "abcdef", 5, Step::TooLarge}, {"a", "1/2", "", 5, Step::Refused}}},
      {"a body in one part past its cap", {{"a", "0/1", "abcdef", 5, Step::TooLarge}}},
      {"a command without a cap",
       {{"a", "0/2", std::string(100, 'x'), std::nullopt, Step::More},
        {"a", "1/2", std::string(100, 'y'), std::nullopt, Step::Whole}}},
      {"more parts than the limit", {{"a", "0/5", "x", std::nullopt, Step::TooLarge}}},
      {"parts up to the limit", {{"a", "0/4", "x", std::nullopt, Step::More}}},
      {"more bodies under way than the limit",
       {{"a", "0/2", "x", std::nullopt, Step::More},
        {"b", "0/2", "x", std::nullopt, Step::More},
        {"c", "0/2", "x", std::nullopt, Step::TooLarge},
        // A body in one part is never held, so it still goes through.
        {"d", "0/1", "x", std::nullopt, Step::Whole},
        {"a", "1/2", "y", std::nullopt, Step::Whole},
        {"c", "0/2", "x", std::nullopt, Step::More}}},
  };
  for (const auto& c : cases) {
    // A new object for each row, since "parts up to the limit" leaves its body "a" unfinished,
    // which would take one of the two places in the next row. In that row "c" is turned away while
    // "a" and "b" are held, and is taken once "a" is whole and its place is free.
    BodyParts parts({.max_parts = 4, .max_unfinished = 2});
    for (const auto& s : c.sent) {
      auto added = parts.add(s.upload, s.part, s.bytes, s.max_bytes);
      EXPECT_EQ(added.step, s.step) << c.what << ": part " << s.part << " of " << s.upload;
    }
  }
}

// A body whose next part does not come in time is dropped, at the next part
// of any body or when the host looks; one whose parts keep coming is kept
// however long it takes in all.
TEST(BodyParts, AbandonedBodiesAreDropped) {
  auto clock = std::make_shared<test::FakeClock>();
  BodyParts parts({.abandoned_after = std::chrono::seconds(30)}, clock);
  EXPECT_EQ(parts.add("slow", "0/3", "a").step, BodyParts::Step::More);
  EXPECT_EQ(parts.add("gone", "0/2", "x").step, BodyParts::Step::More);
  // At 29 seconds both bodies are still within the limit. The second part of "slow" starts its 30
  // seconds anew, while "gone" is still timed from its first part.
  clock->advance(std::chrono::seconds(29));
  EXPECT_EQ(parts.add("slow", "1/3", "b").step, BodyParts::Step::More);
  // The answer tells whether unfinished bodies remain after the look: true here with two and below
  // with one, false at the end with none.
  EXPECT_TRUE(parts.drop_abandoned());
  EXPECT_EQ(parts.unfinished(), 2u);
  // Now 30 seconds have passed since the last part of "gone" and 1 since that of "slow". Reaching
  // the limit exactly is enough to be dropped.
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(parts.drop_abandoned());
  EXPECT_EQ(parts.unfinished(), 1u);
  EXPECT_EQ(parts.add("gone", "1/2", "y").step, BodyParts::Step::Refused);
  // This makes 29 seconds since the last part of "slow" but 58 since its first, so a limit on the
  // whole time would fail here.
  clock->advance(std::chrono::seconds(28));
  auto done = parts.add("slow", "2/3", "c");
  EXPECT_EQ(done.step, BodyParts::Step::Whole);
  EXPECT_EQ(done.body, "abc");

  EXPECT_EQ(parts.add("left", "0/2", "x").step, BodyParts::Step::More);
  clock->advance(std::chrono::seconds(30));
  // The next part of another body drops it on the way.
  EXPECT_EQ(parts.add("next", "0/2", "p").step, BodyParts::Step::More);
  EXPECT_EQ(parts.unfinished(), 1u);
  clock->advance(std::chrono::seconds(30));
  EXPECT_FALSE(parts.drop_abandoned());
}
