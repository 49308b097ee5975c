// Picked-file tokens: the front end never sees the path of a file the user
// chose; it holds a token of 48 lowercase hex digits instead.
//
// Promises: a token lives 600 s on the monotonic clock; a write token works
// once, a read token until it expires; a token presented for the other
// direction is refused and stays. The registry's lock is never held together
// with the library lock and no file is touched under it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "error/app_error.h"
#include "services/config/config.h"
#include "util/breakable_mutex.h"
#include "util/clock.h"

namespace vellora {

struct FileTokenEntry {
  std::filesystem::path path;
  std::chrono::steady_clock::time_point issued;
  bool for_write = false;
};

class FileTokenRegistry {
 public:
  explicit FileTokenRegistry(std::shared_ptr<Clock> clock, const Config& config = {});

  Result<std::string> issue_file_token(const std::filesystem::path& path, bool for_write);
  Result<std::filesystem::path> take_file_token(std::string_view token, bool for_write);

 private:
  friend struct FileTokenTestAccess;
  using Map = std::unordered_map<std::string, FileTokenEntry>;
  bool expired(const FileTokenEntry& e, std::chrono::steady_clock::time_point now) const;
  void prune_file_tokens(Map& map, std::chrono::steady_clock::time_point now) const;

  std::shared_ptr<Clock> clock_;
  const std::int64_t lifetime_seconds_;
  BreakableMutex<Map> tokens_{"Sổ token đang bận"};
};

}  // namespace vellora
