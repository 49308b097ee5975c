// The usage limiter against a real index file: the order of its refusals,
// the exact edges of the day and the minute, and how stored values are read.
#include "services/ai_limiter/ai_limiter.h"

#include <gtest/gtest.h>

#include "services/ai_limiter/consent.h"
#include "services/index_db/settings.h"
#include "support/index_fixture.h"

using namespace vellora;

namespace {

constexpr std::int64_t kDay = 86'400'000;
// kNow lies 5,000,000 ms, or 01:23:20, into its UTC day. The offsets used below, from two minutes
// back to ninety seconds ahead, therefore stay within day 20000.
constexpr std::int64_t kNow = 20'000 * kDay + 5'000'000;  // day 20000

class AiLimiterTest : public test::IndexTest {
 protected:
  void put(std::string_view key, std::string_view value) { ASSERT_TRUE(kv_set(db(), key, value, 1)); }
  // An empty optional means that the key is not stored, which differs from a stored empty string.
  // A failed read throws out of value() instead.
  std::optional<std::string> get(std::string_view key) { return kv_get(db(), key).value(); }
  std::string reason(const AppError& e) { return std::get<std::string>(e.detail.at("reason")); }
  double number(const AppError& e, const std::string& key) { return std::get<double>(e.detail.at(key)); }
};

}  // namespace

TEST_F(AiLimiterTest, TheRemoteSwitchReadsOffOnlyForItsThreeWords) {
  EXPECT_TRUE(read_ai_enabled_flag(db()).value());
  struct Case {
    std::string stored;
    bool on;
  } cases[] = {
      {"false", false}, {"OFF", false},     {" 0 ", false}, {"\tFaLsE\n", false}, {"\u3000off\u00a0", false},
      {"no", true},     {"disabled", true}, {"", true},     {"true", true},       {"00", true},
  };
  // The off words match with letter case ignored and blanks trimmed at both ends, U+3000 and
  // U+00A0 among them. The whole text has to match: "00" contains "0" but stays on.
  for (const auto& c : cases) {
    put("remote.flag.ai_enabled", c.stored);
    EXPECT_EQ(read_ai_enabled_flag(db()).value(), c.on) << "'" << c.stored << "'";
  }
}

TEST_F(AiLimiterTest, TheDayCounterReadsOnlyAStrictDecimalOfToday) {
  EXPECT_EQ(read_ai_quota_counter(db(), 20000).value(), 0);
  // One leading plus is accepted in either field. Blanks, a fraction, trailing letters or a second
  // sign make the counter read 0, and so do another day, a negative count and a count too large
  // for 64 bits. A bad entry gives zero, not an error.
  struct Case {
    std::string day;
    std::string count;
    std::int64_t read;
  } cases[] = {
      {"20000", "7", 7},   {"+20000", "+5", 5},
      {" 20000", "7", 0},  {"20000 ", "7", 0},
      {"20000.0", "7", 0}, {"20000x", "7", 0},
      {"20001", "7", 0},   {"19999", "7", 0},
      {"20000", "-3", 0},  {"20000", "5a", 0},
      {"20000", "", 0},    {"20000", "+-5", 0},
      {"-+20000", "7", 0}, {"20000", "99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    put("ai.quota.day_utc", c.day);
    put("ai.quota.count_today", c.count);
    EXPECT_EQ(read_ai_quota_counter(db(), 20000).value(), c.read) << c.day << " / " << c.count;
  }
}

TEST_F(AiLimiterTest, RefusalsComeInTheOrderSwitchDayMinute) {
  AiLimiter limiter(2);
  // Fill the minute window first, then exhaust the day, then switch off:
  // each added exhaustion must take over the reason.
  ASSERT_TRUE(limiter.check(db(), kNow));
  ASSERT_TRUE(limiter.check(db(), kNow + 1));
  auto minute = limiter.check(db(), kNow + 2);
  ASSERT_FALSE(minute);
  EXPECT_EQ(reason(minute.error()), "rate_limit");

  // The two passes had left a count of 2. Writing 200 directly shows that the limiter reads the
  // day from the index at each check, while the minute stamps live in the object and are still
  // full here.
  put("ai.quota.day_utc", "20000");
  put("ai.quota.count_today", "200");
  auto day = limiter.check(db(), kNow + 3);
  ASSERT_FALSE(day);
  EXPECT_EQ(day.error().code, ErrorCode::Quota);
  EXPECT_FALSE(day.error().retryable);
  EXPECT_EQ(day.error().message, "Đã đạt giới hạn 200 lượt AI trong ngày. Hạn mức sẽ tự đặt lại sang ngày mới.");
  EXPECT_EQ(reason(day.error()), "daily_quota");
  EXPECT_EQ(number(day.error(), "httpStatus"), 429);
  EXPECT_EQ(number(day.error(), "usedToday"), 200);
  EXPECT_EQ(number(day.error(), "dailyLimit"), 200);

  put("remote.flag.ai_enabled", "off");
  auto off = limiter.check(db(), kNow + 4);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, "Tính năng AI đang tạm dừng từ cấu hình hệ thống để bảo trì.");
  EXPECT_EQ(reason(off.error()), "kill_switch");
  EXPECT_EQ(number(off.error(), "httpStatus"), 429);
  EXPECT_EQ(off.error().detail.size(), 2u);
  // No refusal wrote anything.
  EXPECT_EQ(get("ai.quota.count_today"), "200");
}

TEST_F(AiLimiterTest, TheDailyLimitPassesTheTwoHundredthAndRefusesTheNext) {
  AiLimiter limiter(12);
  put("ai.quota.day_utc", "20000");
  put("ai.quota.count_today", "199");
  auto last = limiter.check(db(), kNow);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->used_today, 200);
  EXPECT_EQ(serialize_ai_quota_status(*last).dump(),
            R"({"usedToday":200,"dailyLimit":200,"rpmUsed":1,"rpmLimit":12,"aiEnabled":true,"dayUtc":20000,)"
            R"("minSupportedVersion":null,"maintenanceBanner":null})");
  // The 199 passed and became 200, which has now reached the limit. One of twelve minute slots is
  // taken, so the day alone refuses.
  auto refused = limiter.check(db(), kNow + 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(number(refused.error(), "usedToday"), 200);
  // A daily refusal adds no stamp.
  EXPECT_EQ(limiter.read(db(), kNow + 2)->rpm_used, 1u);

  // The next UTC day starts again from nothing and rewrites the day.
  auto tomorrow = limiter.check(db(), 20'001 * kDay);
  // The check ran at the first millisecond of day 20001, so the stored day no longer matches, the
  // old 200 counts as 0 and this pass makes it 1.
  ASSERT_TRUE(tomorrow);
  EXPECT_EQ(tomorrow->used_today, 1);
  EXPECT_EQ(get("ai.quota.day_utc"), "20001");
  EXPECT_EQ(get("ai.quota.count_today"), "1");
}

TEST_F(AiLimiterTest, TheMinuteWindowEdgesAndRetryAfter) {
  // The wait is what is left of 60,000 ms, rounded up to whole seconds: an age of 58,999 leaves
  // 1,001 ms and gives 2, while 59,999 leaves 1 ms and gives 1. At exactly 60,000 the stamp has
  // left the window.
  struct Case {
    std::int64_t oldest_age_ms;               // age of the first of twelve stamps when the thirteenth comes
    std::optional<std::int64_t> retry_after;  // nullopt: passes
  } cases[] = {
      {10'000, 50}, {59'000, 1}, {59'999, 1}, {58'999, 2}, {0, 60}, {60'000, std::nullopt},
  };
  for (const auto& c : cases) {
    AiLimiter limiter(12);
    // Each round has a new limiter but shares the index. Without this delete the count would grow
    // by twelve a round and the check for "12" below would fail.
    ASSERT_TRUE(kv_delete(db(), "ai.quota.count_today"));
    std::int64_t first = kNow;
    // The first stamp stands alone at the start and the other eleven lie at half the age, so at
    // 60,000 ms only the first has expired.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(limiter.check(db(), first + (i == 0 ? 0 : c.oldest_age_ms / 2)));
    auto r = limiter.check(db(), first + c.oldest_age_ms);
    if (!c.retry_after) {
      ASSERT_TRUE(r) << c.oldest_age_ms;
      EXPECT_EQ(r->rpm_used, 12u);
      continue;
    }
    ASSERT_FALSE(r) << c.oldest_age_ms;
    EXPECT_EQ(reason(r.error()), "rate_limit");
    EXPECT_EQ(number(r.error(), "retryAfterSec"), *c.retry_after) << c.oldest_age_ms;
    EXPECT_EQ(number(r.error(), "rpmLimit"), 12);
    EXPECT_EQ(r.error().message, "Gửi yêu cầu AI quá nhanh (tối đa 12 lượt/phút). Hãy thử lại sau " +
                                     std::to_string(*c.retry_after) + " giây.");
    // A minute refusal neither adds a stamp nor spends a daily unit.
    EXPECT_EQ(get("ai.quota.count_today"), "12");
    EXPECT_EQ(limiter.read(db(), first + c.oldest_age_ms)->rpm_used, 12u);
  }
}

TEST_F(AiLimiterTest, StampsFromTheFutureHoldTheWindowAfterTheClockGoesBack) {
  AiLimiter limiter(1);
  ASSERT_TRUE(limiter.check(db(), kNow));
  auto back = limiter.check(db(), kNow - 120'000);
  ASSERT_FALSE(back);
  // The stamp lies 120 s ahead, so those seconds and its own 60 s have to pass before it expires.
  EXPECT_EQ(number(back.error(), "retryAfterSec"), 180);

  // The back entry is over a minute old, yet it stays, because pruning stops at a front that has
  // not expired. The window relies on stamps arriving in time order.
  std::deque<std::int64_t> window{kNow + 10, kNow - 70'000};
  prune_request_window(window, kNow);
  EXPECT_EQ(window.size(), 2u);  // only the front is looked at
}

TEST_F(AiLimiterTest, TheReadCountsNothingAndReportsTheSwitchAndTexts) {
  AiLimiter limiter(12);
  put("remote.flag.ai_enabled", "false");
  put("remote.min_supported_version", " 2.1.0 ");
  put("remote.maintenance_banner", " \u3000 ");
  // Reading works with the switch off. The version keeps its outer blanks, while a banner of
  // blanks alone becomes null.
  for (int i = 0; i < 3; ++i) {
    auto status = limiter.read(db(), kNow);
    ASSERT_TRUE(status);
    EXPECT_EQ(serialize_ai_quota_status(*status).dump(),
              R"({"usedToday":0,"dailyLimit":200,"rpmUsed":0,"rpmLimit":12,"aiEnabled":false,"dayUtc":20000,)"
              R"("minSupportedVersion":" 2.1.0 ","maintenanceBanner":null})");
  }
  EXPECT_FALSE(get("ai.quota.day_utc"));

  put("remote.flag.ai_enabled", "true");
  ASSERT_TRUE(limiter.check(db(), kNow));
  ASSERT_TRUE(limiter.check(db(), kNow + 30'000));
  EXPECT_EQ(limiter.read(db(), kNow + 59'999)->rpm_used, 2u);
  // The first stamp is now exactly 60,000 ms old and drops out; the second, 30,000 ms old,
  // remains.
  EXPECT_EQ(limiter.read(db(), kNow + 60'000)->rpm_used, 1u);
  EXPECT_EQ(limiter.read(db(), kNow + 90'000)->rpm_used, 0u);
  EXPECT_EQ(limiter.read(db(), kNow + 90'000)->used_today, 2);
  EXPECT_EQ(limiter.read(db(), 0)->day_utc, 0);
  // The day is rounded down: -1 ms belongs to day -1, where plain integer division would give 0.
  EXPECT_EQ(limiter.read(db(), -1)->day_utc, -1);
}

TEST_F(AiLimiterTest, ConsentIsOnlyTheExactWordGranted) {
  EXPECT_FALSE(read_cloud_consent(db()).value());
  ASSERT_TRUE(write_cloud_consent(db(), true, 5));
  EXPECT_TRUE(read_cloud_consent(db()).value());
  ASSERT_TRUE(write_cloud_consent(db(), false, 6));
  EXPECT_EQ(get("ai.cloud_consent"), "revoked");
  EXPECT_FALSE(read_cloud_consent(db()).value());
  // Unlike the remote switch, this value is neither trimmed nor folded in case.
  for (std::string_view other : {"Granted", "granted ", "yes", ""}) {
    put("ai.cloud_consent", other);
    EXPECT_FALSE(read_cloud_consent(db()).value()) << other;
  }
}
