#include "services/index_db/index_db.h"

#include <fcntl.h>
#include <sqlite3.h>

#include "services/index_db/lessons.h"
#include "util/unique_fd.h"

namespace vellora {

namespace {

const std::string kSchema = R"SQL(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;

CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY,
  parent_id TEXT NULL REFERENCES folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 120),
  depth INTEGER NOT NULL CHECK (depth BETWEEN 1 AND 4),
  color_token TEXT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  deleted_at_ms INTEGER NULL,
  sync_version INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_folders_parent_active
  ON folders(parent_id, sort_order) WHERE deleted_at_ms IS NULL;

)SQL" + lessons_index_sql("CREATE TABLE IF NOT EXISTS lessons_index") +
                            std::string(kLessonsIndexIndexesSql) + R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS lessons_fts USING fts5(
  lesson_id UNINDEXED,
  title,
  text_preview,
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '1 2 3'
);

CREATE TABLE IF NOT EXISTS asset_refs (
  lesson_id TEXT NOT NULL REFERENCES lessons_index(id) ON DELETE CASCADE,
  asset_hash TEXT NOT NULL CHECK (length(asset_hash) = 64),
  ext TEXT NOT NULL CHECK (length(ext) BETWEEN 1 AND 16),
  kind TEXT NOT NULL CHECK (kind IN ('pdf', 'image', 'model3d', 'video', 'slide')),
  mime_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (lesson_id, asset_hash)
);
CREATE INDEX IF NOT EXISTS idx_asset_refs_hash ON asset_refs(asset_hash);

CREATE TABLE IF NOT EXISTS ai_analyses (
  id TEXT PRIMARY KEY,
  lesson_id TEXT NOT NULL REFERENCES lessons_index(id) ON DELETE CASCADE,
  page_id TEXT NOT NULL,
  anchor_x REAL NOT NULL DEFAULT 0,
  anchor_y REAL NOT NULL DEFAULT 0,
  action_kind TEXT NOT NULL CHECK (action_kind IN ('explain', 'solve_steps', 'check_error', 'summarize', 'quiz', 'ocr_formula')),
  input_hash TEXT NOT NULL CHECK (length(input_hash) = 64),
  provider TEXT NOT NULL CHECK (provider IN ('apple_vision', 'winrt_ocr', 'gemini_byok', 'openai_byok')),
  model_name TEXT NOT NULL,
  prompt_summary TEXT NOT NULL DEFAULT '',
  response_md TEXT NOT NULL,
  response_latex TEXT NULL,
  is_pinned_card INTEGER NOT NULL DEFAULT 1 CHECK (is_pinned_card IN (0, 1)),
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ai_analyses_lesson_page
  ON ai_analyses(lesson_id, page_id, created_at_ms DESC);
CREATE INDEX IF NOT EXISTS idx_ai_analyses_cache
  ON ai_analyses(lesson_id, input_hash, action_kind);

CREATE TABLE IF NOT EXISTS classroom_rosters (
  id TEXT PRIMARY KEY,
  class_label TEXT NOT NULL DEFAULT 'Mac dinh' CHECK (length(trim(class_label)) BETWEEN 1 AND 80),
  display_name TEXT NOT NULL CHECK (length(trim(display_name)) BETWEEN 1 AND 60),
  pick_count INTEGER NOT NULL DEFAULT 0 CHECK (pick_count >= 0),
  last_picked_ms INTEGER NULL,
  sync_eligible INTEGER NOT NULL DEFAULT 0 CHECK (sync_eligible = 0),
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_roster_class ON classroom_rosters(class_label, created_at_ms);

CREATE TABLE IF NOT EXISTS telemetry_queue (
  event_id TEXT PRIMARY KEY,
  event_name TEXT NOT NULL CHECK (event_name IN ('app_install', 'onboarding_complete', 'first_stroke_aha', 'pdf_export_done')),
  anon_install_id TEXT NOT NULL CHECK (length(anon_install_id) BETWEEN 16 AND 64),
  platform TEXT NOT NULL CHECK (platform IN ('ipados', 'ios', 'macos', 'windows')),
  app_version TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  occurred_at_ms INTEGER NOT NULL,
  sent_at_ms INTEGER NULL
);
CREATE INDEX IF NOT EXISTS idx_telemetry_unsent ON telemetry_queue(sent_at_ms, occurred_at_ms);

CREATE TABLE IF NOT EXISTS app_kv (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);

INSERT OR IGNORE INTO schema_migrations (version, name, applied_at_ms)
VALUES (1, '0001_init_vellora_v2', strftime('%s','now') * 1000);
)SQL";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// How the file is held. Alone is the normal way: the process owns its data
// folder, so the file is held for this one connection, which lets the
// write-ahead log keep its index on the heap. Shared between connections,
// that index is a "-shm" file mapped into memory and grown page by page; on
// a nearly full disk with blocks smaller than a page, touching a page the
// disk could not back ends the process with SIGBUS. ReadOnly opens the file
// as one that cannot change (no lock, no log, no side file), for a data
// folder that cannot be written at all.
enum class Sharing { Alone, ReadOnly };

Status expect_tables(IndexDb& db) {
  for (const char* table : kIndexTables) {
    auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(table));
    auto found = st->step();
    if (!found) return fail(found.error());
    if (!*found) return fail(error_sqlite_wrapper());
  }
  return {};
}

Result<IndexDb> index_init_schema(IndexDb db, Sharing sharing = Sharing::Alone) {
  if (int rc = sqlite3_busy_timeout(db.handle(), 2000); rc != SQLITE_OK) return fail(error_from_sqlite(rc));
  if (sharing == Sharing::ReadOnly) {
    // The schema cannot be applied; the file must already hold it.
    if (auto st = db.exec("PRAGMA foreign_keys = ON;"); !st) return fail(st.error());
    if (auto st = expect_tables(db); !st) return fail(st.error());
    return db;
  }
  // Set before the first read of the file, which is when the log's index is
  // placed: on the heap, and for as long as the connection lives.
  if (auto st = db.exec("PRAGMA locking_mode = EXCLUSIVE;"); !st) return fail(st.error());
  if (auto st = db.exec("PRAGMA secure_delete = ON;"); !st) return fail(st.error());
  if (auto st = db.exec(kSchema); !st) return fail(st.error());
  // Failing to tidy old full-text rows, to move lesson rows under them or to
  // compose their text keeps nothing from working (the search reads such a
  // file the slower way, or misses some text with separate marks); the next
  // open tries again.
  if (index_settle_fts_rows(db) && index_store_lessons_under_fts_rowids(db)) (void)index_compose_fts_text(db);
  return db;
}

// "file:" URI of a path, for the parameters only a URI can carry.
std::string file_uri(const std::filesystem::path& path) {
  std::string out = "file:";
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  for (char c : full.lexically_normal().string()) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

Result<IndexDb> open_as(const std::filesystem::path& path, Sharing sharing) {
  auto db = sharing == Sharing::ReadOnly ? Database::open(file_uri(path) + "?immutable=1",
                                                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX)
                                         : Database::open(path.string(), kOpenFlags);
  if (!db) return fail(db.error());
  return index_init_schema(std::move(*db), sharing);
}

}  // namespace

std::string lessons_index_sql(std::string_view create) {
  // `fts_rowid` is the rowid of the lesson's full-text row: a search match
  // reaches its record by one integer-key lookup.
  return std::string(create) + R"SQL( (
  fts_rowid INTEGER PRIMARY KEY,
  id TEXT UNIQUE CHECK (length(id) BETWEEN 1 AND 128),
  folder_id TEXT NULL REFERENCES folders(id) ON DELETE SET NULL,
  title TEXT NOT NULL CHECK (length(trim(title)) BETWEEN 1 AND 200),
  board_mode TEXT NOT NULL CHECK (board_mode IN ('paged', 'infinite')),
  paper_preset TEXT NOT NULL DEFAULT 'white',
  schema_version INTEGER NOT NULL DEFAULT 2 CHECK (schema_version >= 1),
  page_count INTEGER NOT NULL DEFAULT 1 CHECK (page_count >= 1),
  stroke_count INTEGER NOT NULL DEFAULT 0 CHECK (stroke_count >= 0),
  asset_bytes INTEGER NOT NULL DEFAULT 0 CHECK (asset_bytes >= 0),
  checksum_sha256 TEXT NOT NULL,
  is_pinned INTEGER NOT NULL DEFAULT 0 CHECK (is_pinned IN (0, 1)),
  is_trashed INTEGER NOT NULL DEFAULT 0 CHECK (is_trashed IN (0, 1)),
  trashed_at_ms INTEGER NULL,
  purge_after_ms INTEGER NULL,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  sync_version INTEGER NOT NULL DEFAULT 0,
  CHECK ((is_trashed = 0 AND trashed_at_ms IS NULL AND purge_after_ms IS NULL)
      OR (is_trashed = 1 AND trashed_at_ms IS NOT NULL AND purge_after_ms IS NOT NULL))
);
)SQL";
}

Result<IndexDb> index_open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(error_from_io(ec));
  }
  // SQLite makes a new database file 0644 and its side files (WAL, shared
  // memory) with the mode of the database file: an empty file made first,
  // the user's alone, is an empty database to it, and the side files follow.
  // A file already there is left as it is; one that cannot be made is for
  // the open to report.
  if (UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)); made.valid())
    (void)made.close();
  auto db = open_as(path, Sharing::Alone);
  if (db) return db;
  // A damaged file or one another program holds is not opened another way.
  if (db.error().code != ErrorCode::Io && db.error().code != ErrorCode::Full) return db;
  if (auto read_only = open_as(path, Sharing::ReadOnly)) return read_only;
  return db;
}

Result<IndexDb> index_open_in_memory() {
  auto db = Database::open(":memory:", kOpenFlags);
  if (!db) return fail(db.error());
  return index_init_schema(std::move(*db));
}

}  // namespace vellora
