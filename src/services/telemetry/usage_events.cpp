/*
 * Filters usage events down to their listed properties, stores them as rows in the index, and
 * reads or sets the recording switch. telemetry_track_event is the main path: sanitize the
 * payload, check the switch, apply the once-only rule, prune, find or create the install id, then
 * insert the row. Pruning and a new install id are written before the insert, so a failure further
 * on leaves them in place. The event table decides names, properties and the once-only rule, and
 * all lasting state lives in the index or the data folder.
 */
#include "services/telemetry/usage_events.h"

#include <array>
#include <limits>

#include "services/feedback/redact.h"
#include "services/index_db/settings.h"
#include "services/index_db/telemetry_queue.h"
#include "util/random.h"
#include "util/text.h"

namespace vellora {

namespace {

// Both views point at literals and arrays of static storage, so a pointer from find_event or a
// span handed to a caller stays valid for the whole run. Props built at run time would break that.
struct FunnelEvent {
  std::string_view name;
  std::span<const std::string_view> props;
  bool once_only;
};

constexpr std::array<std::string_view, 2> kInstallProps{"os_major", "device_class"};
constexpr std::array<std::string_view, 2> kOnboardingProps{"selected_mode", "elapsed_sec"};
constexpr std::array<std::string_view, 2> kPdfExportProps{"page_bucket", "with_ai_sheet"};
constexpr std::array<std::string_view, 3> kFirstStrokeProps{"used_pencil", "used_beautify", "elapsed_sec"};

constexpr std::array<FunnelEvent, 4> kFunnelEvents{{
    {"app_install", kInstallProps, true},
    {"onboarding_complete", kOnboardingProps, false},
    {"pdf_export_done", kPdfExportProps, false},
    {"first_stroke_aha", kFirstStrokeProps, true},
}};

const FunnelEvent* find_event(std::string_view name) {
  for (const auto& event : kFunnelEvents) {
    if (event.name == name) return &event;
  }
  return nullptr;
}

constexpr std::size_t kPropTextMaxChars = 64;

// The stored form of one property value, or nothing when it is dropped.
std::optional<nlohmann::json> stored_value(const nlohmann::json& value) {
  // Booleans and numbers pass unchanged. Null, arrays and objects fall through to the end and are
  // dropped, so nested data never reaches a row.
  if (value.is_boolean() || value.is_number()) return value;
  if (value.is_string()) {
    // Redaction comes before the cut: a sensitive text lying across the 64-character limit would
    // otherwise reach it only in part. The cut counts code points, so the kept text may be longer
    // than 64 bytes.
    std::string text = redact_text(trim_white_space(value.get_ref<const std::string&>()));
    return nlohmann::json(std::string(code_point_prefix(text, kPropTextMaxChars)));
  }
  return std::nullopt;
}

std::int64_t prune_before(std::int64_t now_ms) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  // Tests against lowest plus the keep time because the plain subtraction would overflow for times
  // near the minimum. With a keep time K, lowest + K gives exactly lowest, and anything smaller is
  // held at lowest.
  return now_ms < lowest + kTelemetryKeepMs ? lowest : now_ms - kTelemetryKeepMs;
}

}  // namespace

nlohmann::ordered_json telemetry_status_json(const TelemetryStatus& s) {
  nlohmann::ordered_json j;
  j["enabled"] = s.enabled;
  j["queuedCount"] = s.queued_count;
  j["sentCount"] = s.sent_count;
  // The key is present even without a crash, with null as its value.
  j["lastCrash"] = s.last_crash ? crash_summary_json(*s.last_crash) : nlohmann::ordered_json(nullptr);
  return j;
}

std::optional<std::span<const std::string_view>> telemetry_event_props(std::string_view event_name) {
  const auto* event = find_event(event_name);
  if (!event) return std::nullopt;
  return event->props;
}

Result<std::string> telemetry_sanitize_payload(std::string_view event_name, const nlohmann::json& payload) {
  auto props = telemetry_event_props(event_name);
  if (!props) {
    return fail(app_error_input("Sự kiện '" + std::string(event_name) + "' không thuộc danh sách " +
                                std::to_string(kFunnelEvents.size()) + " sự kiện phễu hợp lệ"));
  }
  // nlohmann::json keeps object keys in byte order, the order rows are written in.
  auto kept = nlohmann::json::object();
  // A payload that is not an object is no error: the event is kept with "{}" as its properties.
  if (payload.is_object()) {
    // Walks the allowed names, not the payload, so unlisted keys are passed over. For
    // pdf_export_done, {"with_ai_sheet":true,"page_bucket":3,"x":1} becomes
    // {"page_bucket":3,"with_ai_sheet":true}.
    for (auto name : *props) {
      auto it = payload.find(name);
      if (it == payload.end()) continue;
      if (auto value = stored_value(*it)) kept[std::string(name)] = std::move(*value);
    }
  }
  // The replace handler turns invalid UTF-8 into the replacement character, where the default
  // handler would throw.
  return kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<bool> telemetry_enabled(IndexDb& db) {
  auto stored = kv_get(db, kTelemetryEnabledKey);
  if (!stored) return fail(stored.error());
  // Recording is on until a stored value says otherwise. Only "false", "off" and "0" turn it off,
  // whatever their case or outer spaces, so " OFF " is off while an empty text leaves it on. A
  // failed read is an error and not taken as either.
  if (!*stored) return true;
  std::string value = lower_ascii(trim_white_space(**stored));
  return !(value == "false" || value == "off" || value == "0");
}

Result<std::string> telemetry_random_id(std::string_view prefix) {
  auto hex = random_hex(16);
  if (!hex) return fail(app_error_new(ErrorCode::Io, "Không tạo được mã ẩn danh ngẫu nhiên"));
  return std::string(prefix) + "_" + *hex;
}

Result<bool> telemetry_track_event(IndexDb& db, std::string_view event_name, const nlohmann::json& payload,
                                   std::int64_t now_ms) {
  // An unlisted event is refused even while recording is off.
  auto payload_json = telemetry_sanitize_payload(event_name, payload);
  if (!payload_json) return fail(payload_json.error());
  auto enabled = telemetry_enabled(db);
  if (!enabled) return fail(enabled.error());
  if (!*enabled) return false;
  // find_event cannot return null here, as an unlisted name was refused above. The count runs
  // before the prune, so a row already past its keep time still blocks a once-only event.
  if (find_event(event_name)->once_only) {
    auto seen = index_count_event(db, event_name);
    if (!seen) return fail(seen.error());
    if (*seen) return false;
  }
  // A failed prune only keeps old rows a little longer; the event still counts.
  (void)index_prune_telemetry(db, prune_before(now_ms));

  auto install_id = kv_get(db, kTelemetryInstallIdKey);
  if (!install_id) return fail(install_id.error());
  std::string anon_id;
  // An id outside 16 to 64 bytes is replaced like a missing one. A fresh id has 36 characters
  // ("vli", "_" and 32 digits), so the next event accepts and reuses it.
  if (*install_id && (*install_id)->size() >= 16 && (*install_id)->size() <= 64) {
    anon_id = **install_id;
  } else {
    auto fresh = telemetry_random_id("vli");
    if (!fresh) return fail(fresh.error());
    // The id is stored before any row carries it; if that fails, no row is left under an id later
    // events would not share.
    if (auto stored = kv_set(db, kTelemetryInstallIdKey, *fresh, now_ms); !stored) return fail(stored.error());
    anon_id = std::move(*fresh);
  }
  auto event_id = telemetry_random_id("evt");
  if (!event_id) return fail(event_id.error());
  TelemetryRecord row{std::move(*event_id),
                      std::string(event_name),
                      std::move(anon_id),
                      kTelemetryPlatform,
                      kAppVersion,
                      std::move(*payload_json),
                      now_ms};
  if (auto stored = index_insert_telemetry(db, row); !stored) return fail(stored.error());
  return true;
}

Result<TelemetryStatus> telemetry_status(IndexDb& db, const std::filesystem::path& data_dir) {
  auto enabled = telemetry_enabled(db);
  if (!enabled) return fail(enabled.error());
  auto counts = index_telemetry_counts(db);
  if (!counts) return fail(counts.error());
  return TelemetryStatus{*enabled, counts->unsent, counts->sent, last_crash_read(data_dir)};
}

Result<TelemetryStatus> telemetry_set_enabled(IndexDb& db, const std::filesystem::path& data_dir, bool enabled,
                                              std::int64_t now_ms) {
  // "false" is one of the texts telemetry_enabled reads as off. Rows already queued stay when the
  // switch goes off.
  if (auto stored = kv_set(db, kTelemetryEnabledKey, enabled ? "true" : "false", now_ms); !stored) {
    return fail(stored.error());
  }
  return telemetry_status(db, data_dir);
}

}  // namespace vellora
