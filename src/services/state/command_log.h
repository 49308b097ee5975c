// The command log: "logs/app.log", one JSON line per command call
// {"ts":…,"cmd":"…","code":"…","ms":…}, pure ASCII, with at most five older
// files "app.1.log" (newest) … "app.5.log". A repair the core could not
// finish on its own (a restore cut off, finished at the next start) has a
// line of its own kind, {"ts":…,"cmd":"…","code":"…","kind":"…","kept":"…"}:
// the step, the error's code and I/O kind, and where inside the data folder
// what it could not deal with was left.
//
// Promises: never fails its caller; every call opens, appends one whole line
// and closes, so the folder may vanish at any time; rotation happens before
// a write when "app.log" is at least 1 MiB; a line whose log is no regular
// file of its own (a FIFO, a socket, a link) is skipped, never waited on.
// Its lock is never held together with the library lock. Once `disable()` is called nothing is written again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/breakable_mutex.h"

namespace vellora {

class CommandLog {
 public:
  explicit CommandLog(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void log_command(std::int64_t ts, std::string_view cmd, std::string_view code, std::uint64_t ms);
  // `kept` is a path relative to the data folder (ids and names the core
  // made, never the teacher's words); "kind" is left out when empty.
  void log_unfinished_repair(std::int64_t ts, std::string_view step, std::string_view code, std::string_view kind,
                             std::string_view kept);
  void disable() { disabled_.store(true); }
  bool disabled() const { return disabled_.load(); }
  const std::filesystem::path& dir() const { return dir_; }

  static constexpr std::uintmax_t kRotateAtBytes = 1'048'576;
  static constexpr int kOldLogs = 5;

 private:
  friend struct CommandLogTestAccess;
  void append(const std::string& line);
  std::filesystem::path dir_;
  BreakableMutex<char> lock_{"Nhật ký đang bận"};
  std::atomic<bool> disabled_{false};
};

void rotate_logs(const std::filesystem::path& dir);

}  // namespace vellora
