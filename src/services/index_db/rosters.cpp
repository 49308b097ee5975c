/*
 * Stores the name picker's class lists, one row per name, with the class held as a plain label on
 * each row. Adding checks the id, name length and class size before it inserts; marking and
 * removing check the id, then act on that single row. Listing returns the rows through the shared
 * roster mapper.
 */
#include "services/index_db/rosters.h"

#include "services/index_db/rows.h"
#include "util/text.h"

namespace vellora {

namespace {

// The id settles the order of names created in the same millisecond, so a list comes back the same
// way each time.
const std::string kListSql = std::string("SELECT ") + std::string(kRosterColumns) +
                             " FROM classroom_rosters WHERE class_label = ?1 ORDER BY created_at_ms, id";

Status run_with_id(IndexDb& db, std::string_view sql, std::string_view id) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, id);
  return st->run();
}

}  // namespace

Status index_add_roster_name(IndexDb& db, std::string_view entry_id, std::string_view class_label,
                             std::string_view name, std::int64_t now) {
  if (auto ok = validate_id(entry_id); !ok) return ok;
  std::string_view trimmed = trim_white_space(name);
  // Length is counted in code points after trimming, not in bytes: a composed "Đại" counts as 3
  // though it takes 6 bytes.
  std::size_t chars = code_point_count(trimmed);
  if (chars < 1 || chars > kRosterNameMaxChars) return fail(app_error_input("Tên học sinh phải từ 1 đến 60 ký tự"));
  std::string_view label = trim_white_space(class_label);
  // Listing neither trims nor fills in a label, so names filed here are found only by asking for
  // the default label itself.
  if (label.empty()) label = kDefaultClassLabel;

  {
    auto st = db.prepare("SELECT COUNT(*) FROM classroom_rosters WHERE class_label = ?1");
    if (!st) return fail(st.error());
    st->bind(1, label);
    auto count = single_integer(*st);
    if (!count) return fail(count.error());
    // With 99 names stored the insert goes ahead and makes 100; with 100 it is refused.
    if (*count >= kRosterMaxNamesPerClass) return fail(app_error_input("Mỗi lớp tối đa 100 tên"));
  }

  auto st = db.prepare(
      "INSERT INTO classroom_rosters (id, class_label, display_name, sync_eligible, created_at_ms) "
      "VALUES (?1, ?2, ?3, 0, ?4)");
  if (!st) return fail(st.error());
  st->bind(1, entry_id).bind(2, label).bind(3, trimmed).bind(4, now);
  return st->run();
}

Result<std::vector<RosterEntry>> index_list_roster(IndexDb& db, std::string_view class_label) {
  auto st = db.prepare(kListSql);
  if (!st) return fail(st.error());
  st->bind(1, class_label);
  return collect_rows(*st, map_roster_row);
}

Status index_roster_mark_picked(IndexDb& db, std::string_view entry_id, std::int64_t now) {
  if (auto ok = validate_id(entry_id); !ok) return ok;
  // The increment happens inside SQL, so no earlier count has to be read and written back.
  auto st = db.prepare("UPDATE classroom_rosters SET pick_count = pick_count + 1, last_picked_ms = ?2 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, entry_id).bind(2, now);
  return st->run();
}

Status index_remove_roster_name(IndexDb& db, std::string_view entry_id) {
  if (auto ok = validate_id(entry_id); !ok) return ok;
  return run_with_id(db, "DELETE FROM classroom_rosters WHERE id = ?1", entry_id);
}

Status index_clear_rosters(IndexDb& db) { return db.exec("DELETE FROM classroom_rosters"); }

}  // namespace vellora
