/*
 * Pins down how version text is parsed, refused, ordered and turned into a file name. Four of the
 * tests walk a table of cases in a loop, and the text streamed into an assertion names the row
 * that failed. Parsing and comparison return either a value or an error, and the two refusal
 * messages are compared word for word, so rewording one in the code under test breaks these tests.
 */
#include "services/update/version.h"

#include <gtest/gtest.h>

using namespace vellora;

namespace {

constexpr const char* kInvalid = "Phiên bản không hợp lệ";
constexpr const char* kTooMany = "Phiên bản chỉ gồm tối đa 3 phần số";

TEST(VersionNumbers, ParsesLooseForms) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;  // nullptr: none
  } cases[] = {
      {"v2.1", 2, 1, 0, nullptr},
      {" V3 ", 3, 0, 0, nullptr},
      {"1", 1, 0, 0, nullptr},
      {"01.002.3", 1, 2, 3, nullptr},
      {"vV2", 2, 0, 0, nullptr},
      {"18446744073709551615", 18446744073709551615ull, 0, 0, nullptr},
      {"1.2.3-", 1, 2, 3, nullptr},
      {"1.2.3+build-7", 1, 2, 3, nullptr},
      {"1.2.3-rc.1+exp.sha", 1, 2, 3, "rc.1"},
      {"1.2-rc.1", 1, 2, 0, "rc.1"},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    // ASSERT rather than EXPECT, since the lines below dereference v. The largest number accepted
    // is 2^64 - 1; one more is refused in the next test.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    if (c.pre) {
      ASSERT_TRUE(v->pre_release) << c.text;
      EXPECT_EQ(*v->pre_release, c.pre);
    } else {
      EXPECT_FALSE(v->pre_release) << c.text;
    }
  }
}

TEST(VersionNumbers, RefusesWithTheRightMessage) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", kInvalid},
      {"   ", kInvalid},
      {"v", kInvalid},
      {"v 1.2", kInvalid},
      {"1..2", kInvalid},
      {"1.2.x", kInvalid},
      {"1.2.", kInvalid},
      {"1.2.3.4", kTooMany},
      {"1.2.3.", kTooMany},
      {"1.x.3.4", kInvalid},
      {"18446744073709551616", kInvalid},
      {"-1", kInvalid},
      {"+1", kInvalid},
      {"1.-2", kInvalid},
  };
  // Parts are judged from left to right: "1.x.3.4" fails on x before its fourth part counts, while
  // "1.2.3." has too many parts although the fourth is empty.
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().code, ErrorCode::Input);
    EXPECT_FALSE(v.error().retryable);
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

TEST(VersionNumbers, OrdersByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // -1, 0, 1
  } cases[] = {
      {"2.0.0-beta.2", "2.0.0", -1},
      {"2.0.0-beta.2", "2.0.0-beta.10", -1},
      {"2.0.0-beta.2", "2.0.0-beta.1", 1},
      {"2.0.0-beta.2", "2.0.0-alpha.9", 1},
      {"2.0.0-beta", "2.0.0-beta.2", -1},
      {"1.0.0-rc.01", "1.0.0-rc.1", 0},
      {"1.0.0-1", "1.0.0-a", -1},
      {"1.0.0-123456789012345678901", "1.0.0-5", 1},
      {"1.0.0-rc..1", "1.0.0-rc.0.1", 1},
      {"1.2.3-", "1.2.3", 0},
      {"1.2.3-rc.1+exp.sha", "1.2.3-rc.1", 0},
      {"v2.1", "2.1.0", 0},
      {"1.10.0", "1.9.9", 1},
      {"1.0.0-B", "1.0.0-a", -1},
  };
  // Numeric pre-release parts compare as numbers, so beta.2 comes before beta.10, even past 64
  // bits. An empty part ranks above a number: rc..1 follows rc.0.1.
  for (const auto& c : cases) {
    auto o = compare_versions(c.a, c.b);
    ASSERT_TRUE(o) << c.a << " " << c.b;
    // Only the sign matters, so the result is reduced to -1, 0 or 1.
    int got = *o < 0 ? -1 : *o > 0 ? 1 : 0;
    EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    auto back = compare_versions(c.b, c.a);
    int reverse = *back < 0 ? -1 : *back > 0 ? 1 : 0;
    EXPECT_EQ(reverse, -c.order) << c.b << " vs " << c.a;
  }
}

TEST(VersionNumbers, ComparisonReportsTheFirstBadText) {
  // Both texts are bad in different ways; "x" alone would give kInvalid, so kTooMany shows that
  // the left one is reported.
  auto both = compare_versions("1.2.3.4", "x");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, kTooMany);
  auto second = compare_versions("1.0", "1.2.3.4");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kTooMany);
}

TEST(VersionNumbers, FileSlugs) {
  struct Case {
    const char* version;
    const char* slug;
  } cases[] = {
      {"  v2.0.0-beta.2 ", "2.0.0-beta.2"},
      {"2.0 (build 7)", "2.0build7"},
      {"v", ""},
      {"2.1.0+7", "2.1.07"},
      {"2.1.07", "2.1.07"},
      {"1234567890.1234567890.1234567890-abcdefgh", "1234567890.1234567890.1234567890"},
  };
  // The last row is cut at 32 characters. Slugs are not unique: 2.1.0+7 and 2.1.07 share one.
  for (const auto& c : cases) EXPECT_EQ(version_file_slug(c.version), c.slug) << c.version;
  EXPECT_EQ(ascii_name_filter("a_b/c", 0), "");
  // Dropped characters do not use up the limit of 3.
  EXPECT_EQ(ascii_name_filter("a_b/c.d", 3), "abc");
  EXPECT_EQ(strip_version_prefix(" vV1.2+x "), "1.2+x");
}

}  // namespace
