#include "services/state/command_log.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {
fs::path old_log(const fs::path& dir, int n) { return dir / ("app." + std::to_string(n) + ".log"); }

// The log opened to append, or nothing. Anything at its name but a regular
// file of its own (a FIFO, which would hold the open until a reader came,
// a socket, a device, a link to some other file) is no log: the line is
// skipped, and the command it records is never held for it.
UniqueFd open_log(const fs::path& path) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}
}  // namespace

void rotate_logs(const fs::path& dir) {
  std::error_code ec;
  for (int n = CommandLog::kOldLogs - 1; n >= 1; --n) {
    if (fs::exists(fs::symlink_status(old_log(dir, n), ec))) fs::rename(old_log(dir, n), old_log(dir, n + 1), ec);
  }
  fs::rename(dir / "app.log", old_log(dir, 1), ec);
}

void CommandLog::log_command(std::int64_t ts, std::string_view cmd, std::string_view code, std::uint64_t ms) {
  append("{\"ts\":" + std::to_string(ts) + ",\"cmd\":\"" + ascii_slug(cmd, 48) + "\",\"code\":\"" +
         ascii_slug(code, 48) + "\",\"ms\":" + std::to_string(ms) + "}\n");
}

void CommandLog::log_unfinished_repair(std::int64_t ts, std::string_view step, std::string_view code,
                                       std::string_view kind, std::string_view kept) {
  std::string line = "{\"ts\":" + std::to_string(ts) + ",\"cmd\":\"" + ascii_slug(step, 48) + "\",\"code\":\"" +
                     ascii_slug(code, 48) + "\"";
  if (!kind.empty()) line += ",\"kind\":\"" + ascii_slug(kind, 48) + "\"";
  // The separators and dots of a path stay; nothing that JSON escapes does.
  line += ",\"kept\":\"" + ascii_slug(kept, 512, "_-./") + "\"}\n";
  append(line);
}

void CommandLog::append(const std::string& line) {
  auto guard = lock_.lock();
  if (!guard) return;
  if (disabled_.load()) return;

  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_, ec)) return;

  fs::path path = dir_ / "app.log";
  UniqueFd fd = open_log(path);
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= kRotateAtBytes) {
    fd = UniqueFd();
    rotate_logs(dir_);
    fd = open_log(path);
    if (!fd.valid()) return;
  }
  // One write call with O_APPEND keeps the line whole even for other writers.
  ssize_t n;
  do {
    n = ::write(fd.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace vellora
