#include "util/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "util/new_file.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_from_errno(errno));
    }
    if (n == 0) return fail(error_from_io(IoKind::WriteZero));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the bytes, flushes them to the device and closes the file.
Status write_synced(UniqueFd& fd, std::string_view bytes) {
  if (auto st = write_all(fd.get(), bytes); !st) return st;
  if (::fsync(fd.get()) != 0) return fail(error_from_errno(errno));
  if (fd.close() != 0) return fail(error_from_errno(errno));
  return {};
}

// The target's folder, created when missing.
Result<fs::path> target_folder(const fs::path& target) {
  fs::path parent = target.parent_path();
  if (target.empty() || !target.has_filename() || parent.empty()) {
    return fail(app_error_new(ErrorCode::Io, "Đường dẫn lưu không hợp lệ"));
  }
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(error_from_io(ec));
  return parent;
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  std::string ext = target.extension().string();
  if (ext.size() <= 1 || !is_valid_utf8(ext)) ext = ".bin";
  fs::path temp = target;
  temp.replace_extension(ext + ".tmp");
  return temp;
}

Status sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(error_from_errno(errno));
  if (::fsync(fd.get()) != 0) return fail(error_from_errno(errno));
  return {};
}

Status sync_file_system(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(error_from_errno(errno));
  if (::syncfs(fd.get()) != 0) return fail(error_from_errno(errno));
  return {};
}

Result<FileWriter> FileWriter::create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error_from_errno(errno));
  return FileWriter(fd);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::write(std::string_view bytes) { return write_all(fd_, bytes); }

Status FileWriter::close() {
  if (::close(std::exchange(fd_, -1)) != 0) return fail(error_from_errno(errno));
  return {};
}

Status write_file_synced(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(error_from_errno(errno));
  return write_synced(fd, bytes);
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, const std::function<Status()>& before_rename) {
  auto parent = target_folder(target);
  if (!parent) return fail(parent.error());
  fs::path temp = atomic_temp_path(target);
  if (auto st = write_file_synced(temp, bytes); !st) return st;
  if (before_rename) {
    if (auto st = before_rename(); !st) {
      std::error_code ec;
      fs::remove(temp, ec);
      return st;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(error_from_errno(errno));
  // The rename is already visible; a failed folder flush only weakens the
  // power-cut guarantee, so it is not reported as a failed write.
  (void)sync_directory(*parent);
  return {};
}

Status write_file_atomic_fresh_temp(const fs::path& target, std::string_view bytes) {
  auto parent = target_folder(target);
  if (!parent) return fail(parent.error());
  auto temp = NewFile::create(*parent, target.filename().string() + ".", ".tmp", 0644);
  if (!temp) return fail(error_from_errno(temp.error()));
  Status written = write_synced(temp->fd(), bytes);
  if (written && ::rename(temp->path().c_str(), target.c_str()) != 0) written = fail(error_from_errno(errno));
  if (!written) {
    temp->remove_if_ours();
    return written;
  }
  (void)sync_directory(*parent);
  return {};
}

}  // namespace vellora
