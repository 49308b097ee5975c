// Whole-index operations of the erase flows: row counts of the eight data
// tables, wiping every data table, and a checkpoint with VACUUM.
//
// Promises: a table name reaches SQL only when it is one of the eight
// listed below (compared exactly); anything else fails with E_INPUT before
// any SQL runs. The wipe keeps `schema_migrations`; its statements do not run
// in one transaction, so a failure leaves the deletes before it done.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "services/index_db/index_db.h"

namespace vellora {

inline constexpr std::array<std::string_view, 8> kIndexDataTables = {
    "folders",     "lessons_index",     "lessons_fts",     "asset_refs",
    "ai_analyses", "classroom_rosters", "telemetry_queue", "app_kv",
};

Result<std::int64_t> index_count_rows(IndexDb& db, std::string_view table);
// (table name, row count) for the eight data tables, in the order above.
Result<std::vector<std::pair<std::string, std::int64_t>>> index_table_counts(IndexDb& db);
Status index_wipe_all(IndexDb& db);
// Leaves no trace of deleted rows in the file or its write-ahead log.
// Any failure: E_BUSY, retryable.
Status index_checkpoint_vacuum(IndexDb& db);

}  // namespace vellora
