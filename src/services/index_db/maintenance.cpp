/*
 * Counts the rows of the index's data tables, empties those tables, and compacts the database
 * file. The per-table totals are built on the single-table count, so both accept only names from
 * kIndexDataTables.
 */
#include "services/index_db/maintenance.h"

#include <algorithm>

#include "services/index_db/rows.h"

namespace vellora {

Result<std::int64_t> index_count_rows(IndexDb& db, std::string_view table) {
  // Only a listed name is placed into the statement text.
  auto listed = std::ranges::find(kIndexDataTables, table);
  if (listed == kIndexDataTables.end()) return fail(app_error_input("Bảng không hợp lệ"));
  auto st = db.prepare("SELECT COUNT(*) FROM " + std::string(*listed));
  if (!st) return fail(st.error());
  return single_integer(*st);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> index_table_counts(IndexDb& db) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  out.reserve(kIndexDataTables.size());
  for (std::string_view table : kIndexDataTables) {
    // The first count that fails ends the loop, and the totals gathered so far are dropped.
    auto n = index_count_rows(db, table);
    if (!n) return fail(n.error());
    out.emplace_back(std::string(table), *n);
  }
  return out;
}

Status index_wipe_all(IndexDb& db) {
  // Lessons are deleted before the folders their folder_id refers to.
  auto wiped = db.exec(
      "DELETE FROM ai_analyses; DELETE FROM asset_refs; DELETE FROM lessons_fts; DELETE FROM lessons_index; "
      "DELETE FROM folders; DELETE FROM classroom_rosters; DELETE FROM telemetry_queue; DELETE FROM app_kv;");
  if (!wiped) return wiped;
  // VACUUM fails inside a transaction, so the caller must have none open. An error here comes
  // after the deletes have run.
  return db.exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM;");
}

Status index_checkpoint_vacuum(IndexDb& db) {
  // In WAL mode VACUUM writes the rebuilt pages to the log; the second checkpoint copies them into
  // the main file and truncates the log. An exec error of any kind is reported as Busy.
  if (!db.exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA wal_checkpoint(TRUNCATE);")) {
    return fail(app_error_new(ErrorCode::Busy, "Chưa dọn được dấu vết trong cơ sở dữ liệu"));
  }
  return {};
}

}  // namespace vellora
