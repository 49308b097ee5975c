/*
 * Gates AI requests by a remote on/off flag, a daily count kept in the IndexDb key-value settings,
 * and an in-memory sliding window of request times. AiLimiter::check applies the three in that
 * order and, when all pass, records the request in the window and then in the settings.
 * AiLimiter::read gathers the same figures without counting or refusing a request. Both take the
 * time from the caller, and they touch the window only while holding its lock.
 */
#include "services/ai_limiter/ai_limiter.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "services/index_db/settings.h"
#include "util/json_fields.h"
#include "util/text.h"

namespace vellora {

namespace {

constexpr std::int64_t kWindowSpanMs = 60'000;
constexpr std::int64_t kDayMs = 86'400'000;

// The two keys belong together: the count is valid only for the day stored beside it.
constexpr std::string_view kDayKey = "ai.quota.day_utc";
constexpr std::string_view kCountKey = "ai.quota.count_today";

// One optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  // The sign is split off by hand because from_chars accepts "-" but not "+". "+5" is read as "5"
  // and "-7" as it stands, while "+", "+-5" and the empty text give nothing.
  std::string_view number = text;  // what from_chars reads: a "-" stays, a "+" does not
  std::size_t digits_at = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) digits_at = 1;
  if (!text.empty() && text.front() == '+') number.remove_prefix(1);
  if (digits_at >= text.size()) return std::nullopt;
  for (char c : text.substr(digits_at))
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Subtraction can only overflow upwards when b is negative, so the sign of b picks the limit to
  // return.
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Rounds down, where plain division rounds towards zero: -1 ms gives 0 with a remainder of -1,
// corrected to day -1. An exact multiple such as -86400000 has no remainder and stays -1.
std::int64_t day_of(std::int64_t now_ms) {
  std::int64_t day = now_ms / kDayMs;
  if (now_ms % kDayMs != 0 && now_ms < 0) --day;
  return day;
}

Result<std::optional<std::string>> read_not_blank(IndexDb& db, std::string_view key) {
  auto value = kv_get(db, key);
  if (!value) return fail(value.error());
  // A blank value is reported as absent; any other text is returned untrimmed.
  if (*value && trim_white_space(**value).empty()) return std::optional<std::string>{};
  return value;
}

// All three refusals share the Quota code and httpStatus 429; "reason" is what lets a caller tell
// them apart.
AppError quota_error(std::string message, std::string_view reason) {
  auto e = with_detail_number(AppError{ErrorCode::Quota, std::move(message), false, {}}, "httpStatus", 429);
  return with_detail_str(std::move(e), "reason", reason);
}

}  // namespace

nlohmann::ordered_json serialize_ai_quota_status(const AiQuotaStatus& s) {
  static constexpr auto fields = json_fields(
      json_field("usedToday", &AiQuotaStatus::used_today), json_field("dailyLimit", &AiQuotaStatus::daily_limit),
      json_field("rpmUsed", &AiQuotaStatus::rpm_used), json_field("rpmLimit", &AiQuotaStatus::rpm_limit),
      json_field("aiEnabled", &AiQuotaStatus::ai_enabled), json_field("dayUtc", &AiQuotaStatus::day_utc),
      json_field("minSupportedVersion", &AiQuotaStatus::min_supported_version),
      json_field("maintenanceBanner", &AiQuotaStatus::maintenance_banner));
  return write_json_fields(s, fields);
}

Result<bool> read_ai_enabled_flag(IndexDb& db) {
  auto value = kv_get(db, "remote.flag.ai_enabled");
  if (!value) return fail(value.error());
  // A missing flag means enabled. Only "false", "off" and "0" switch AI off, after trimming and
  // lowering, so " OFF " does too, while an unknown word leaves it on.
  if (!*value) return true;
  std::string word = lower_ascii(trim_white_space(**value));
  return !(word == "false" || word == "off" || word == "0");
}

Result<std::int64_t> read_ai_quota_counter(IndexDb& db, std::int64_t day) {
  auto stored_day = kv_get(db, kDayKey);
  if (!stored_day) return fail(stored_day.error());
  // A different or unreadable stored day counts as 0, so the quota starts anew at UTC midnight
  // without any write. With day 100 stored, a read on day 101 ignores the old count.
  if (!*stored_day || parse_decimal(**stored_day) != day) return 0;
  auto count = kv_get(db, kCountKey);
  if (!count) return fail(count.error());
  if (!*count) return 0;
  auto n = parse_decimal(**count);
  // An unreadable or negative count is taken as 0.
  return n && *n > 0 ? *n : 0;
}

// Times are in order of arrival, so pruning stops at the first one still inside the span. A
// request at 0 ms is kept at 59999 and dropped at 60000.
void prune_request_window(std::deque<std::int64_t>& window, std::int64_t now_ms) {
  while (!window.empty() && saturating_sub(now_ms, window.front()) >= kWindowSpanMs) window.pop_front();
}

// Tests and counts one request. A refusal returns before anything is recorded, so refused requests
// use up neither the daily count nor the window.
Result<AiQuotaStatus> AiLimiter::check(IndexDb& db, std::int64_t now_ms) {
  auto enabled = read_ai_enabled_flag(db);
  if (!enabled) return fail(enabled.error());
  if (!*enabled) return fail(quota_error("Tính năng AI đang tạm dừng từ cấu hình hệ thống để bảo trì.", "kill_switch"));

  std::int64_t day = day_of(now_ms);
  auto count = read_ai_quota_counter(db, day);
  if (!count) return fail(count.error());
  if (*count >= kAiDailyLimit) {
    auto e = quota_error("Đã đạt giới hạn " + std::to_string(kAiDailyLimit) +
                             " lượt AI trong ngày. Hạn mức sẽ tự đặt lại sang ngày mới.",
                         "daily_quota");
    e = with_detail_number(std::move(e), "usedToday", static_cast<double>(*count));
    return fail(with_detail_number(std::move(e), "dailyLimit", static_cast<double>(kAiDailyLimit)));
  }

  std::uint64_t rpm_used = 0;
  {
    // Test and push happen under one lock, so two threads cannot both take the last free place.
    // The block ends before the settings are written, which releases the lock first.
    auto window = window_.lock();
    if (!window) return fail(window.error());
    prune_request_window(**window, now_ms);
    if ((*window)->size() >= rpm_limit_) {
      // With a limit of 0 the window may be empty here, and front() would then be undefined; using
      // now_ms gives a wait of 60 s.
      std::int64_t front = (*window)->empty() ? now_ms : (*window)->front();
      std::int64_t wait_ms = saturating_sub(saturating_add(front, kWindowSpanMs), now_ms);
      // Rounds up to whole seconds and never below 1, so waiting that long is enough for the
      // oldest entry to expire. With front 0 and now 58500 the wait is 1500 ms, and (1500 + 999) /
      // 1000 gives 2.
      std::int64_t retry_after = wait_ms <= 1000 ? 1 : saturating_add(wait_ms, 999) / 1000;
      auto e = quota_error("Gửi yêu cầu AI quá nhanh (tối đa " + std::to_string(rpm_limit_) +
                               " lượt/phút). Hãy thử lại sau " + std::to_string(retry_after) + " giây.",
                           "rate_limit");
      e = with_detail_number(std::move(e), "retryAfterSec", static_cast<double>(retry_after));
      return fail(with_detail_number(std::move(e), "rpmLimit", static_cast<double>(rpm_limit_)));
    }
    (*window)->push_back(now_ms);
    rpm_used = (*window)->size();
  }

  if (auto ok = kv_set(db, kDayKey, std::to_string(day), now_ms); !ok) return fail(ok.error());
  if (auto ok = kv_set(db, kCountKey, std::to_string(*count + 1), now_ms); !ok) return fail(ok.error());
  auto version = read_not_blank(db, "remote.min_supported_version");
  if (!version) return fail(version.error());
  auto banner = read_not_blank(db, "remote.maintenance_banner");
  if (!banner) return fail(banner.error());
  // The count includes this request, and the enabled flag is true because the switch was passed
  // above.
  return AiQuotaStatus{*count + 1, kAiDailyLimit, rpm_used, rpm_limit_, true, day, *version, *banner};
}

// Reports a switched-off flag or a spent quota as plain values; only a failed settings read or
// lock is an error.
Result<AiQuotaStatus> AiLimiter::read(IndexDb& db, std::int64_t now_ms) {
  std::int64_t day = day_of(now_ms);
  auto count = read_ai_quota_counter(db, day);
  if (!count) return fail(count.error());
  auto enabled = read_ai_enabled_flag(db);
  if (!enabled) return fail(enabled.error());
  auto version = read_not_blank(db, "remote.min_supported_version");
  if (!version) return fail(version.error());
  auto banner = read_not_blank(db, "remote.maintenance_banner");
  if (!banner) return fail(banner.error());
  std::uint64_t rpm_used = 0;
  {
    auto window = window_.lock();
    if (!window) return fail(window.error());
    // Pruned here as well, so that rpm_used does not include requests older than the span when no
    // check has run lately.
    prune_request_window(**window, now_ms);
    rpm_used = (*window)->size();
  }
  return AiQuotaStatus{*count, kAiDailyLimit, rpm_used, rpm_limit_, *enabled, day, *version, *banner};
}

}  // namespace vellora
