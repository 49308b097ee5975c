// Class rosters of the name picker (`classroom_rosters`).
//
// Promises: entry ids pass validate_id; names are stored trimmed and hold
// 1..60 code points; a blank class label files the name under "Mac dinh";
// a class never holds more than 100 names; roster rows are never eligible
// for synchronisation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "services/index_db/index_db.h"
#include "services/index_db/records.h"

namespace vellora {

inline constexpr std::string_view kDefaultClassLabel = "Mac dinh";
inline constexpr std::int64_t kRosterMaxNamesPerClass = 100;
inline constexpr std::size_t kRosterNameMaxChars = 60;

Status index_add_roster_name(IndexDb& db, std::string_view entry_id, std::string_view class_label,
                             std::string_view name, std::int64_t now);
// The names of one class (label compared exactly), in order of creation,
// then of id.
Result<std::vector<RosterEntry>> index_list_roster(IndexDb& db, std::string_view class_label);
// The name picker chose this entry: count it and keep the time.
Status index_roster_mark_picked(IndexDb& db, std::string_view entry_id, std::int64_t now);
Status index_remove_roster_name(IndexDb& db, std::string_view entry_id);
// Empties every class.
Status index_clear_rosters(IndexDb& db);

}  // namespace vellora
