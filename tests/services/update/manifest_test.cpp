/*
 * Feeds JSON text straight to read_update_manifest and checks what it keeps and what it refuses,
 * with no transfer or signature work. One test reads a manifest holding just a version, another
 * fills in every field, and two tables list single departures that must make the whole read fail.
 * Digests and signatures are plain strings such as "ab" here, because the reader checks presence
 * and type and leaves their meaning to the verification functions.
 */
#include "services/update/manifest.h"

#include <gtest/gtest.h>

using namespace vellora;

namespace {

constexpr const char* kArtifact = R"({"url":"https://h/x.msi","sha256":"ab","signature":"s"})";

// Wraps an entry as the sole platform of an otherwise valid manifest, so a refusal can come from
// nothing but that entry.
std::string with_platform(const std::string& entry) {
  return R"({"version":"2.1.0","platforms":{"windows-x86_64":)" + entry + "}}";
}

TEST(ReleaseManifest, OnlyTheVersionIsRequired) {
  auto m = read_update_manifest(R"({"version":"2.1.0"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "2.1.0");
  EXPECT_FALSE(m->published_at || m->title || m->store_url || m->release_page_url || m->min_supported_version ||
               m->maintenance_banner || m->control_signature);
  EXPECT_TRUE(m->notes.empty());
  EXPECT_TRUE(m->feature_flags.empty());
  EXPECT_TRUE(m->platforms.empty());
}

TEST(ReleaseManifest, ReadsEveryField) {
  // The text starts with a space and ends with CR, LF, tab and space, so whitespace around the
  // document is allowed. Keys repeated inside unknown members, such as x under other, are let
  // through, although a repeated version is refused in StrictnessTable.
  auto m = read_update_manifest(R"( {"version":"v2.1.0","publishedAt":"2026-12-01","title":null,"notes":["a","b"],
    "storeUrl":"https://s","releasePageUrl":"https://r","minSupportedVersion":"2.0","maintenanceBanner":"B",
    "featureFlags":{"b":false,"a":true,"b":true},"controlSignature":"sig",
    "platforms":{"windows-x86_64":{"url":"https://h/x.msi","sha256":"AB","signature":"s","sizeBytes":18446744073709551615},
                 "macos":{"url":"u","sha256":"h","signature":"s","sizeBytes":null,"other":[{"x":1,"x":2}]}},
    "extra":{"deep":[{"k":1,"k":2}]}} )"
                                "\r\n\t ");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->published_at, "2026-12-01");
  // An explicit null counts as absent for title and sizeBytes, while version, notes, featureFlags
  // and platforms refuse it.
  EXPECT_FALSE(m->title);
  EXPECT_EQ(m->notes, (std::vector<std::string>{"a", "b"}));
  // Kept in byte order; a repeated flag name takes the later value.
  ASSERT_EQ(m->feature_flags.size(), 2u);
  EXPECT_EQ(m->feature_flags.begin()->first, "a");
  EXPECT_TRUE(m->feature_flags.at("b"));
  const auto& win = m->platforms.at("windows-x86_64");
  EXPECT_EQ(win.sha256, "AB");
  // 2^64 - 1 is the largest size that fits; the table below refuses 18446744073709551616, one
  // more.
  EXPECT_EQ(win.size_bytes, 18446744073709551615ull);
  EXPECT_FALSE(m->platforms.at("macos").size_bytes);
}

TEST(ReleaseManifest, StrictnessTable) {
  // Besides missing and mistyped fields, the rows cover text after the closing brace, a UTF-8 byte
  // order mark, the invalid UTF-8 pair C3 28 and a key that differs only in case.
  const char* refused[] = {
      "",
      "[]",
      R"(["2.1.0"])",
      R"({"title":"x"})",
      R"({"version":null})",
      R"({"version":2})",
      R"({"version":"1","version":"2"})",
      R"({"version":"1","title":3})",
      R"({"version":"1","notes":null})",
      R"({"version":"1","notes":["a",1]})",
      R"({"version":"1","featureFlags":null})",
      R"({"version":"1","featureFlags":{"a":1}})",
      R"({"version":"1","featureFlags":{"a":"true"}})",
      R"({"version":"1","platforms":null})",
      R"({"version":"1","platforms":[]})",
      R"({"version":"1","controlSignature":false})",
      R"({"version":"1"} x)",
      R"({"version":"1"}{})",
      "\xEF\xBB\xBF{\"version\":\"1\"}",
      "{\"version\":\"\xC3\x28\"}",
      R"({"Version":"1"})",
  };
  for (const char* text : refused) EXPECT_FALSE(read_update_manifest(text)) << text;
  const char* artifacts_refused[] = {
      R"({"url":"u","signature":"s"})",
      R"({"url":"u","sha256":"h"})",
      R"({"sha256":"h","signature":"s"})",
      R"({"url":"u","sha256":"h","signature":"s","sizeBytes":-1})",
      R"({"url":"u","sha256":"h","signature":"s","sizeBytes":1.5})",
      R"({"url":"u","sha256":"h","signature":"s","sizeBytes":18446744073709551616})",
      R"({"url":"u","sha256":"h","signature":"s","sizeBytes":"1"})",
      R"({"url":"u","url":"u","sha256":"h","signature":"s"})",
      R"({"url":null,"sha256":"h","signature":"s"})",
      R"("u")",
  };
  for (const char* entry : artifacts_refused) EXPECT_FALSE(read_update_manifest(with_platform(entry))) << entry;
  // The control for the table above: the same wrapper reads when the entry is complete, so
  // with_platform does not cause the refusals.
  EXPECT_TRUE(read_update_manifest(with_platform(kArtifact)));
  // Another platform's broken entry fails the whole manifest as well.
  EXPECT_FALSE(read_update_manifest(R"({"version":"1","platforms":{"windows-x86_64":)" + std::string(kArtifact) +
                                    R"(,"linux":{"url":"u","signature":"s"}}})"));
}

// Repeats are judged by level: a second platform name replaces the first, whereas a second url
// inside one entry is refused above.
TEST(ReleaseManifest, RepeatedPlatformTakesTheLaterEntry) {
  auto m = read_update_manifest(
      R"({"version":"1","platforms":{"p":{"url":"first","sha256":"h","signature":"s"},"p":{"url":"second","sha256":"h","signature":"s"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->platforms.at("p").url, "second");
}

}  // namespace
