/*
 * Adds events to `telemetry_queue`, counts them and deletes old ones, one SQL statement per step.
 * The insert leaves `sent_at_ms` out, and the counts split the rows by whether it is NULL. A
 * statement that fails to prepare or run ends the call with its error.
 */
#include "services/index_db/telemetry_queue.h"

#include "services/index_db/rows.h"

namespace vellora {

namespace {

// `sql` must take no parameters, as nothing is bound before it runs.
Result<std::int64_t> count(IndexDb& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  return single_integer(*st);
}

}  // namespace

Status index_insert_telemetry(IndexDb& db, const TelemetryRecord& r) {
  auto st = db.prepare(
      "INSERT INTO telemetry_queue (event_id, event_name, anon_install_id, platform, app_version, payload_json, "
      "occurred_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(r.event_id))
      .bind(2, std::string_view(r.event_name))
      .bind(3, std::string_view(r.anon_install_id))
      .bind(4, std::string_view(r.platform))
      .bind(5, std::string_view(r.app_version))
      .bind(6, std::string_view(r.payload_json))
      .bind(7, r.occurred_at_ms);
  return st->run();
}

Result<bool> index_count_event(IndexDb& db, std::string_view event_name) {
  auto st = db.prepare("SELECT COUNT(*) FROM telemetry_queue WHERE event_name = ?1");
  if (!st) return fail(st.error());
  st->bind(1, event_name);
  auto n = single_integer(*st);
  if (!n) return fail(n.error());
  return *n > 0;
}

Result<TelemetryCounts> index_telemetry_counts(IndexDb& db) {
  // The two conditions exclude each other, so no row is counted in both while the table stays
  // unchanged between the queries.
  auto unsent = count(db, "SELECT COUNT(*) FROM telemetry_queue WHERE sent_at_ms IS NULL");
  if (!unsent) return fail(unsent.error());
  auto sent = count(db, "SELECT COUNT(*) FROM telemetry_queue WHERE sent_at_ms IS NOT NULL");
  if (!sent) return fail(sent.error());
  return TelemetryCounts{*unsent, *sent};
}

Status index_prune_telemetry(IndexDb& db, std::int64_t before_ms) {
  // The bound is exclusive and `sent_at_ms` plays no part: with `before_ms` 1000, a row at 999
  // goes even if unsent, and one at 1000 stays.
  auto st = db.prepare("DELETE FROM telemetry_queue WHERE occurred_at_ms < ?1");
  if (!st) return fail(st.error());
  st->bind(1, before_ms);
  return st->run();
}

}  // namespace vellora
