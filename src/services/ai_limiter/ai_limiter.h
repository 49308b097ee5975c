// The AI usage limiter: whether one more question may leave now, and the
// figures the settings screen shows.
//
// Three tests, always in this order, the first refusal ending the gate: the
// remote switch ("remote.flag.ai_enabled"), the count of the current UTC day
// ("ai.quota.day_utc" / "ai.quota.count_today" in app_kv), and a sliding
// one-minute window of question times kept in memory only.
//
// Promises:
//  - a refusal writes nothing and adds no stamp; a question that passes is
//    counted before it is sent and never given back;
//  - the caller holds the library lock around `check` and `read`, so one
//    gate run is one unit against every other; the window's own lock is
//    taken inside it, only for pruning, testing and appending, and never
//    across a database call.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/index_db/index_db.h"
#include "util/breakable_mutex.h"

namespace vellora {

inline constexpr std::int64_t kAiDailyLimit = 200;

struct AiQuotaStatus {
  std::int64_t used_today = 0;
  std::int64_t daily_limit = kAiDailyLimit;
  std::uint64_t rpm_used = 0;
  std::uint64_t rpm_limit = 0;
  bool ai_enabled = true;
  std::int64_t day_utc = 0;
  std::optional<std::string> min_supported_version;
  std::optional<std::string> maintenance_banner;
};

nlohmann::ordered_json serialize_ai_quota_status(const AiQuotaStatus& status);

// The remote switch: off only for "false", "off" or "0" (trimmed, any case);
// an absent row is on.
Result<bool> read_ai_enabled_flag(IndexDb& db);

// The count stored for `day`; 0 when the stored day is another or either
// value is unreadable or negative.
Result<std::int64_t> read_ai_quota_counter(IndexDb& db, std::int64_t day);

// Drops stamps whose age is 60,000 ms or more from the front; stops at the
// first younger one (a stamp from the future included).
void prune_request_window(std::deque<std::int64_t>& window, std::int64_t now_ms);

class AiLimiter {
 public:
  explicit AiLimiter(std::uint64_t rpm_limit) : rpm_limit_(rpm_limit) {}

  // The gate: passes and counts the question, or refuses with E_QUOTA.
  Result<AiQuotaStatus> check(IndexDb& db, std::int64_t now_ms);
  // The figures without counting; only expired stamps are dropped.
  Result<AiQuotaStatus> read(IndexDb& db, std::int64_t now_ms);

  std::uint64_t rpm_limit() const { return rpm_limit_; }

 private:
  const std::uint64_t rpm_limit_;
  BreakableMutex<std::deque<std::int64_t>> window_{"Bộ đếm AI đang bận"};
};

}  // namespace vellora
