#include "util/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"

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

std::string shown_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "tệp";
  return name;
}

AppError not_a_file(const std::filesystem::path& path, IoKind kind) {
  std::string name = shown_file_name(path);
  AppError error = app_error_input("Không mở được “" + name + "” vì đó không phải là một tệp");
  error = with_detail_str(std::move(error), "name", name);
  return with_detail_str(std::move(error), "kind", io_kind_name(kind));
}

namespace {

// Why an open of `path` failed, as open_regular_file answers it.
AppError refused_open(const std::filesystem::path& path, int err) {
  switch (err) {
    // A link loop, or a link where none is followed.
    case ELOOP: return not_a_file(path, IoKind::FilesystemLoop);
    // A socket, or a device without its driver.
    case ENXIO:
    case ENODEV: return not_a_file(path, IoKind::InvalidInput);
    // Nothing there, or a link whose target is gone.
    case ENOENT: {
      std::string name = shown_file_name(path);
      return with_detail_str(app_error_new(ErrorCode::NotFound, "Không tìm thấy tệp “" + name + "”"), "name", name);
    }
    default: return error_from_errno(err);
  }
}

}  // namespace

Result<OpenedFile> open_regular_file(const std::filesystem::path& path, FinalLink link) {
  UniqueFd fd(::open(path.c_str(),
                     O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link == FinalLink::Refuse ? O_NOFOLLOW : 0)));
  if (!fd.valid()) return fail(refused_open(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(not_a_file(path, IoKind::IsADirectory));
  if (!S_ISREG(st.st_mode)) return fail(not_a_file(path, IoKind::InvalidInput));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(error_from_errno(errno));
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Status check_regular_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  return {};
}

namespace {

// `cap`: the most bytes accepted, judged first on the size the file system
// reports and again while reading, in case the file grows meanwhile.
Result<std::string> read_file_upto(const std::filesystem::path& path, const std::uint64_t* cap,
                                   const AppError* too_large, FinalLink link = FinalLink::Follow) {
  auto opened = open_regular_file(path, link);
  if (!opened) return fail(opened.error());
  const int fd = opened->fd.get();
  if (cap && opened->size > *cap) return fail(*too_large);
  std::string out;
  reserve_large(out, static_cast<std::size_t>(opened->size));
  // Left unfilled: the read writes every byte, and zeroing many megabytes
  // first costs a pass of its own.
  out.resize_and_overwrite(static_cast<std::size_t>(opened->size), [](char*, std::size_t n) { return n; });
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
      if (cap && got > *cap) return fail(*too_large);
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
    // Past the size at the open, the file grew, or never said its size (a
    // file of /proc says 0): its end may come before the buffer is full.
    if (cap && got > *cap) return fail(*too_large);
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, FinalLink link) {
  return read_file_upto(path, nullptr, nullptr, link);
}

Result<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t max_bytes,
                                     const AppError& too_large, FinalLink link) {
  return read_file_upto(path, &max_bytes, &too_large, link);
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
  auto part = read_file_part(path, 0, max_bytes);
  if (!part) return fail(part.error());
  return std::move(part->bytes);
}

Result<FilePart> read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t max_bytes,
                                FinalLink link) {
  auto opened = open_regular_file(path, link);
  if (!opened) return fail(opened.error());
  std::string out(std::min(opened->size > offset ? opened->size - offset : 0, max_bytes), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(opened->fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error_from_errno(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return FilePart{std::move(out), opened->size};
}

bool is_regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vellora
