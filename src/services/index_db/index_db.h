// The index database "index.sqlite": schema, pragmas and opening.
//
// Promises: a returned connection has the whole schema applied (foreign keys
// on, WAL journal, synchronous NORMAL, secure delete, 2 s busy wait) and the
// one migration row; opening an existing file changes no data, except that
// full-text rows from before their buckets are put in them once, lesson rows
// are moved under the rowids of their full-text rows once, and full-text
// text written with separate marks is composed once; a failed
// initialisation never returns a half-opened connection. A file that is not
// a database fails with E_CORRUPT and is left untouched.
//
// A file connection holds the file for itself (exclusive locking) from its
// first read until it is closed: the write-ahead log's index lives on the
// heap, never in a "-shm" file mapped into memory, so a disk that fills up
// answers E_FULL and never a signal. Its owner is the one process that
// holds the data folder; a second connection to the file, in this process
// or another, fails with E_BUSY after the busy wait until the first closes.
//
// A file that cannot be opened that way for a failure of the disk (E_IO,
// E_FULL: a read-only folder cannot create the log) is opened read-only as a
// file that cannot change. The library can still be listed, searched and
// opened; writes then fail with the disk's own error.
//
// No open waits on what is no file: each file of the index (the database,
// its log, its journal) is first opened without waiting and without
// following a link, and handed to SQLite only when that descriptor is a
// regular file, so a FIFO, a socket, a device or a link in the place of the
// index or of its log fails the open at once with E_IO. This is the index's
// own VFS; every other SQLite user in the process keeps the platform's.
//
// The connection has no mutex of its own: it is used only under the library
// lock of AppState.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "services/index_db/sqlite.h"

namespace vellora {

using IndexDb = Database;

Result<IndexDb> index_open(const std::filesystem::path& path);
Result<IndexDb> index_open_in_memory();

// The CREATE statement of the lesson table: `create` names the table ("CREATE
// TABLE IF NOT EXISTS lessons_index") and is followed by its columns.
std::string lessons_index_sql(std::string_view create);
inline constexpr std::string_view kLessonsIndexIndexesSql = R"SQL(
CREATE INDEX IF NOT EXISTS idx_lessons_active_updated
  ON lessons_index(is_trashed, folder_id, is_pinned DESC, updated_at_ms DESC);
CREATE INDEX IF NOT EXISTS idx_lessons_trash_purge
  ON lessons_index(purge_after_ms) WHERE is_trashed = 1;
)SQL";

// The nine tables, in schema order.
inline constexpr const char* kIndexTables[] = {
    "schema_migrations", "folders",           "lessons_index",   "lessons_fts", "asset_refs",
    "ai_analyses",       "classroom_rosters", "telemetry_queue", "app_kv",
};

}  // namespace vellora
