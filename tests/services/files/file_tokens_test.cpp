/*
 * Tests FileTokenRegistry, which issues a token for a path and a direction, read or write, and
 * later exchanges the token for that path. Read tokens can be taken repeatedly until they expire,
 * whereas a write token is used up by its first successful take. A fake clock drives expiry
 * without waiting, and error messages tell malformed, unknown, expired and wrong-direction tokens
 * apart.
 */
#include "services/files/file_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_clock.h"

using namespace vellora;
using namespace std::chrono_literals;

namespace {
// The unsigned char parameter matters because std::toupper has undefined behaviour for negative
// values other than EOF.
std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}
// Turns success into "ok", so one string comparison covers both outcomes and error() is never
// called on a successful result.
std::string message(const Result<std::filesystem::path>& r) { return r ? "ok" : r.error().message; }
}  // namespace

// The registry shares this clock, so advancing it in a test ages the issued tokens. The clock must
// be declared first because the registry's initialiser uses it.
struct FileTokens : ::testing::Test {
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  FileTokenRegistry registry{clock};
};

TEST_F(FileTokens, ReadTokensLastWriteTokensWorkOnce) {
  auto read = registry.issue_file_token("/home/lan/a.pdf", false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 48u);
  EXPECT_EQ(*registry.take_file_token(*read, false), "/home/lan/a.pdf");
  clock->advance(300s);
  EXPECT_EQ(*registry.take_file_token(*read, false), "/home/lan/a.pdf");

  // The wrong direction is refused and the token stays.
  EXPECT_EQ(message(registry.take_file_token(*read, true)), "Token tệp sai loại thao tác");
  EXPECT_TRUE(registry.take_file_token(*read, false));

  auto write = registry.issue_file_token("/home/lan/out.pdf", true);
  EXPECT_EQ(*registry.take_file_token(*write, true), "/home/lan/out.pdf");
  auto again = registry.take_file_token(*write, true);
  EXPECT_EQ(message(again), "Token tệp không tồn tại hoặc đã dùng");
  EXPECT_EQ(again.error().code, ErrorCode::Token);
  EXPECT_FALSE(again.error().retryable);
}

TEST_F(FileTokens, FormIsCheckedFirst) {
  auto token = *registry.issue_file_token("/x", false);
  // The bad forms have 47 characters, 49 characters, 48 with a final "g", and none at all.
  for (const std::string& bad : {token.substr(1), token + "a", std::string(47, 'a') + "g", std::string()}) {
    EXPECT_EQ(message(registry.take_file_token(bad, false)), "Token tệp không hợp lệ") << bad;
  }
  // Upper case passes the form check but is not the issued text.
  EXPECT_EQ(message(registry.take_file_token(upper(token), false)), "Token tệp không tồn tại hoặc đã dùng");
}

// The limit is exclusive: a take at 599.9 s works and one at 600.0 s fails, which also shows that
// a successful read does not extend the lifetime. The first late take reports expiry and drops the
// entry, so the next finds it unknown.
TEST_F(FileTokens, ExpiresAtSixHundredSeconds) {
  auto token = *registry.issue_file_token("/x", false);
  clock->advance(599s + 900ms);
  EXPECT_TRUE(registry.take_file_token(token, false));
  clock->advance(100ms);
  EXPECT_EQ(message(registry.take_file_token(token, false)), "Token tệp đã hết hạn, hãy chọn lại tệp");
  EXPECT_EQ(message(registry.take_file_token(token, false)), "Token tệp không tồn tại hoặc đã dùng");
}

TEST_F(FileTokens, IssuingPrunesExpiredEntries) {
  auto old_token = *registry.issue_file_token("/old", true);
  clock->advance(600s);
  // Issuing is what triggers the pruning, so this call must come after the clock advance and
  // before the old token is tried.
  auto fresh = *registry.issue_file_token("/new", true);
  // Pruned by the issue: no longer "expired" but unknown.
  EXPECT_EQ(message(registry.take_file_token(old_token, true)), "Token tệp không tồn tại hoặc đã dùng");
  EXPECT_TRUE(registry.take_file_token(fresh, true));
}
