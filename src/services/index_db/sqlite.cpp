#include "services/index_db/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vellora {

namespace {

using FullPathname = int (*)(sqlite3_vfs*, const char*, int, char*);

// The platform's default VFS with one change: an absolute name is its own
// full name. The default reads every link along the path and keeps the
// text it finds; for "/proc/P/fd/N" that text is the folder's name at the
// moment of the open, and the journal and log, opened later, would follow
// the name rather than the folder.
FullPathname g_default_full_pathname = nullptr;

int literal_full_pathname(sqlite3_vfs* vfs, const char* path, int out_size, char* out) {
  if (path[0] != '/') return g_default_full_pathname(vfs, path, out_size, out);
  std::size_t length = std::strlen(path);
  if (out_size <= 0 || length >= static_cast<std::size_t>(out_size)) return SQLITE_CANTOPEN;
  std::memcpy(out, path, length + 1);
  return SQLITE_OK;
}

// The platform VFS opens the files (the database, its log and journal)
// with a plain open(2): a FIFO in such a place would hold a read-only open,
// or the first read, until some other process writes to it, and every start
// would hang. So each file this VFS is asked for is opened here first,
// without waiting and without following a link, and judged on that
// descriptor: only a regular file is handed on to the platform's open (a
// name that holds nothing yet is left to it to create). Anything else
// fails the open at once, as a file that cannot be opened.
//
// Only this VFS does so. The platform VFS's system calls are shared by
// every VFS made from it and by every other user of the library in the
// process (the web view's own databases among them), so they are left as
// they are.
using OpenFile = int (*)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*);
OpenFile g_default_open_file = nullptr;

bool openable_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

int open_regular_file_only(sqlite3_vfs* vfs, const char* path, sqlite3_file* file, int flags, int* out_flags) {
  if (path && !openable_file(path)) {
    // The caller finds no methods on a file whose open failed.
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return g_default_open_file(vfs, path, file, flags, out_flags);
}

const char* literal_path_vfs() {
  static const char* const name = []() -> const char* {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) return nullptr;
    static sqlite3_vfs vfs = *base;
    g_default_full_pathname = base->xFullPathname;
    g_default_open_file = base->xOpen;
    vfs.zName = "vellora-literal-path";
    vfs.xFullPathname = literal_full_pathname;
    vfs.xOpen = open_regular_file_only;
    vfs.pNext = nullptr;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
    return vfs.zName;
  }();
  return name;
}

}  // namespace

Result<Database> Database::open(const std::string& filename, int flags) {
  if (filename.find('\0') != std::string::npos) return fail(error_sqlite_wrapper());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(filename.c_str(), &db, flags, literal_path_vfs());
  if (rc != SQLITE_OK) {
    AppError err = db ? error_from_sqlite(sqlite3_extended_errcode(db)) : error_from_sqlite(rc);
    sqlite3_close_v2(db);
    return fail(err);
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(sqlite3* db) : db_(db) {}
Database::Database(Database&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), attachment_(std::move(o.attachment_)) {}
Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    attachment_ = std::move(o.attachment_);
  }
  return *this;
}
Database::~Database() { close(); }

void Database::close() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  attachment_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(error_from_sqlite(rc));
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(error_from_sqlite(rc));
    it = cache_.emplace(std::string(sql), stmt).first;
  }
  return Statement(it->second, db_);
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), bind_error_(o.bind_error_) {}

Statement::~Statement() {
  if (stmt_) reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = 0;
}

Statement& Statement::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}
Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  if (bind_error_) return fail(error_sqlite_wrapper());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_from_sqlite(sqlite3_extended_errcode(db_)));
}

Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<std::string> Statement::text(int column) const {
  std::string out;
  if (!read_text(column, out)) return fail(error_sqlite_wrapper());
  return out;
}

Result<std::optional<std::string>> Statement::opt_text(int column) const {
  std::optional<std::string> out;
  if (!read_opt_text(column, out)) return fail(error_sqlite_wrapper());
  return out;
}

Result<std::int64_t> Statement::integer(int column) const {
  std::int64_t out = 0;
  if (!read_integer(column, out)) return fail(error_sqlite_wrapper());
  return out;
}

Result<std::optional<std::int64_t>> Statement::opt_integer(int column) const {
  std::optional<std::int64_t> out;
  if (!read_opt_integer(column, out)) return fail(error_sqlite_wrapper());
  return out;
}

bool Statement::read_text(int column, std::string& out) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return false;
  // The text first, then its length, as the library asks.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  out.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  return true;
}

// NULL empties the field; anything else is read as `read` reads it.
template <typename T>
bool read_optional(const Statement& st, int column, std::optional<T>& out, bool (Statement::*read)(int, T&) const) {
  if (st.is_null(column)) {
    out.reset();
    return true;
  }
  return (st.*read)(column, out ? *out : out.emplace());
}

bool Statement::read_opt_text(int column, std::optional<std::string>& out) const {
  return read_optional(*this, column, out, &Statement::read_text);
}

bool Statement::read_integer(int column, std::int64_t& out) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(stmt_, column);
  return true;
}

bool Statement::read_opt_integer(int column, std::optional<std::int64_t>& out) const {
  return read_optional(*this, column, out, &Statement::read_integer);
}

Result<double> Statement::real(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(error_sqlite_wrapper());
  return sqlite3_column_double(stmt_, column);
}

}  // namespace vellora
