// Anonymous usage events, kept on the machine only: rows of
// `telemetry_queue` in the index. Nothing here sends them or marks them sent.
//
// Promises: only the four funnel events are stored, each with only its own
// properties (texts trimmed, redacted and cut to 64 characters); with the
// switch "telemetry.enabled" off nothing is read, pruned or written; the
// once-only events are not stored again while a row of them is kept; rows
// more than 14 days older than a new event are pruned before it is stored.
// Every operation that takes the index runs under the library lock of its
// caller, so two events never interleave their checks and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/index_db/index_db.h"
#include "services/telemetry/crash_summary.h"

namespace vellora {

inline constexpr const char* kTelemetryEnabledKey = "telemetry.enabled";
inline constexpr const char* kTelemetryInstallIdKey = "telemetry.anon_install_id";
// Stored rows carry the original product's platform literal.
inline constexpr const char* kTelemetryPlatform = "windows";

struct TelemetryStatus {
  bool enabled = true;
  std::int64_t queued_count = 0;
  std::int64_t sent_count = 0;
  std::optional<CrashSummary> last_crash;

  bool operator==(const TelemetryStatus&) const = default;
};

nlohmann::ordered_json telemetry_status_json(const TelemetryStatus& status);

// The allowed properties of a listed event, or nothing for any other name
// (compared byte for byte).
std::optional<std::span<const std::string_view>> telemetry_event_props(std::string_view event_name);

// The row's `payload_json`: the event's allowed properties, keys in byte
// order, written compact. An unlisted event is E_INPUT.
Result<std::string> telemetry_sanitize_payload(std::string_view event_name, const nlohmann::json& payload);

Result<bool> telemetry_enabled(IndexDb& db);

// A prefix, "_" and 32 hexadecimal digits of 16 random bytes.
Result<std::string> telemetry_random_id(std::string_view prefix);

// True when a row was stored, false when the event was not recorded.
Result<bool> telemetry_track_event(IndexDb& db, std::string_view event_name, const nlohmann::json& payload,
                                   std::int64_t now_ms);

// The switch, the row counts and the last crash summary of the data folder.
Result<TelemetryStatus> telemetry_status(IndexDb& db, const std::filesystem::path& data_dir);
// Stores the switch, then reads the status as telemetry_status does.
Result<TelemetryStatus> telemetry_set_enabled(IndexDb& db, const std::filesystem::path& data_dir, bool enabled,
                                              std::int64_t now_ms);

}  // namespace vellora
