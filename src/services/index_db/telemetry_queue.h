// The queue of product-funnel events (`telemetry_queue`). The table's checks
// limit event names, platforms and install id lengths (E_INPUT otherwise).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "services/index_db/index_db.h"

namespace vellora {

struct TelemetryRecord {
  std::string event_id;
  std::string event_name;
  std::string anon_install_id;
  std::string platform;
  std::string app_version;
  std::string payload_json;
  std::int64_t occurred_at_ms = 0;
};

struct TelemetryCounts {
  std::int64_t unsent = 0;
  std::int64_t sent = 0;

  bool operator==(const TelemetryCounts&) const = default;
};

// Fourteen days: events older than this are pruned before a new one queues.
inline constexpr std::int64_t kTelemetryKeepMs = 1'209'600'000;

// Queues the event unsent.
Status index_insert_telemetry(IndexDb& db, const TelemetryRecord& record);
// Whether at least one queued row has this event name.
Result<bool> index_count_event(IndexDb& db, std::string_view event_name);
Result<TelemetryCounts> index_telemetry_counts(IndexDb& db);
// Deletes the events that occurred before `before_ms`.
Status index_prune_telemetry(IndexDb& db, std::int64_t before_ms);

}  // namespace vellora
