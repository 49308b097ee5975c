// A thin RAII layer over one SQLite connection.
//
// Every failure is already an AppError (through error_from_sqlite), so the
// query modules never see raw result codes. Prepared statements are cached by
// their SQL text and reused; a Statement handed out is reset when it goes out
// of scope. The connection is opened without SQLite's mutex: the caller (the
// library lock) guarantees one thread at a time.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellora {

class Statement;

class Database {
 public:
  // A file named by an absolute path is opened by that very path, and so
  // are its journal and log, each time one is opened: the path is not
  // rewritten to the target of a link on its way (SQLite's own default),
  // so a path that runs through a folder's descriptor ("/proc/P/fd/N/...")
  // keeps reaching that folder when its name changes. A file that is no
  // regular file of its own (a FIFO, a socket, a device, a link) is not
  // opened, never waited on: the open fails at once.
  static Result<Database> open(const std::string& filename, int flags);
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);  // cached by its text
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }
  // True inside a transaction or savepoint, the caller's or a statement's.
  bool in_transaction() const;
  // State a query module keeps beside this connection (such as rows it
  // read before), dropped with the connection.
  std::any& attachment() { return attachment_; }

 private:
  explicit Database(sqlite3* db);
  void close();
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
  std::any attachment_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, std::optional<std::int64_t> value);

  // true with a row, false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();
  // Ready to be bound and stepped again, as a fresh prepare would give it.
  void reset();

  // Column readers fail like a wrapper conversion error when the stored
  // value does not fit the asked type (NULL where a value is required).
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> opt_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> opt_integer(int column) const;
  Result<double> real(int column) const;
  bool is_null(int column) const;
  // The same checks, read straight into a field the caller holds (a record
  // of a list, say) with no value made on the way; false where the stored
  // value does not fit, the field then left as it was or part-written.
  bool read_text(int column, std::string& out) const;
  bool read_opt_text(int column, std::optional<std::string>& out) const;
  bool read_integer(int column, std::int64_t& out) const;
  bool read_opt_integer(int column, std::optional<std::int64_t>& out) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  int bind_error_ = 0;
};

// Runs `work` in a savepoint, which is a transaction of its own when none
// is open and nests inside one a caller opened (a reconcile or a restore
// that batches); a failure undoes everything `work` wrote.
template <typename Work>
Status all_or_nothing(Database& db, Work work) {
  if (auto ok = db.exec("SAVEPOINT all_or_nothing"); !ok) return ok;
  Status done = work();
  if (done) done = db.exec("RELEASE all_or_nothing");
  if (!done) {
    (void)db.exec("ROLLBACK TO all_or_nothing");
    (void)db.exec("RELEASE all_or_nothing");
  }
  return done;
}

// Runs `work` in one transaction whose commit reaches the device before
// this returns: the connection runs at synchronous NORMAL, where a commit
// survives a crash of the process but not a power cut, so this one commit
// is made at FULL. For rows that files moved right after must be able to
// rely on. A failure undoes everything `work` wrote; called inside an open
// transaction it fails, as that commit would not be its own.
template <typename Work>
Status durable_transaction(Database& db, Work work) {
  if (auto st = db.exec("PRAGMA synchronous = FULL"); !st) return st;
  Status done = db.exec("BEGIN IMMEDIATE");
  if (done) {
    done = work();
    if (done) done = db.exec("COMMIT");
    if (!done) (void)db.exec("ROLLBACK");
  }
  (void)db.exec("PRAGMA synchronous = NORMAL");
  return done;
}

}  // namespace vellora
