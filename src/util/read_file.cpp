#include "util/read_file.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {

void reserve_large(std::string& buffer, std::size_t size) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  buffer.reserve(size);
  if (size < 4 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

// Nothing when the file holds more than `limit` bytes: its recorded size is
// looked at before any byte is read, and a file that grows meanwhile is
// read no further than one byte past the limit.
Result<std::optional<std::string>> read_bounded(const std::filesystem::path& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error_from_errno(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(error_from_errno(EISDIR));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::optional<std::string>();
  std::string out;
  reserve_large(out, static_cast<std::size_t>(st.st_size));
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      // The end is confirmed in a small buffer: growing the string for it
      // would copy a file of many megabytes once more.
      char probe[4096];
      ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(error_from_errno(errno));
      }
      if (n == 0) break;
      out.append(probe, static_cast<std::size_t>(n));  // the file grew meanwhile
      got += static_cast<std::size_t>(n);
      if (got > limit) return std::optional<std::string>();
      out.resize(out.size() + 65536);
      continue;
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_from_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > limit) return std::optional<std::string>();
  }
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  auto read = read_bounded(path, UINT64_MAX);
  if (!read) return fail(read.error());
  return std::move(**read);
}

Result<std::optional<std::string>> read_file_at_most(const std::filesystem::path& path, std::uint64_t limit) {
  return read_bounded(path, limit);
}

bool is_regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vellora
