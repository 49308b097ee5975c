// The command log: "logs/app.log", one JSON line per command call
// {"ts":…,"cmd":"…","code":"…","ms":…}, pure ASCII, with at most five older
// files "app.1.log" (newest) … "app.5.log".
//
// Promises: never fails its caller; every call opens, appends one whole line
// and closes, so the folder may vanish at any time; rotation happens before
// a write when "app.log" is at least 1 MiB. Its lock is never held together
// with the library lock. Once `disable()` is called nothing is written again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/breakable_mutex.h"

namespace vellora {

class CommandLog {
 public:
  explicit CommandLog(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void log_command(std::int64_t ts, std::string_view cmd, std::string_view code, std::uint64_t ms);
  void disable() { disabled_.store(true); }
  bool disabled() const { return disabled_.load(); }
  const std::filesystem::path& dir() const { return dir_; }

  static constexpr std::uintmax_t kRotateAtBytes = 1'048'576;
  static constexpr int kOldLogs = 5;

 private:
  friend struct CommandLogTestAccess;
  std::filesystem::path dir_;
  BreakableMutex<char> lock_{"Nhật ký đang bận"};
  std::atomic<bool> disabled_{false};
};

void rotate_logs(const std::filesystem::path& dir);

}  // namespace vellora
