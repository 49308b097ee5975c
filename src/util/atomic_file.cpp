#include "util/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "util/new_file.h"
#include "util/read_file.h"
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

constexpr std::string_view kTempSuffix = ".tmp";

// A rename onto a folder fails for good: the name holds no file to replace.
AppError replace_failed(const fs::path& target, int err) {
  if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) return not_a_file(target, IoKind::IsADirectory);
  return error_from_errno(err);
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

// Whose leftovers a write takes away from its folder: in Vellora's own
// folders every file is its own, so a killed writer's temporary file goes
// whatever it was writing; in a place the teacher picked, only those of the
// target itself.
enum class Leftovers { OfAnyTarget, OfThisTarget };

// Leftovers are looked for once per folder (and, in a place the teacher
// picked, per target) in a process: they are what writers in processes that
// have ended left, and a writer in this one removes its own file when it
// fails. Looking on every write cost a listing of the whole folder each time,
// 23 ms of CPU per picture in a lesson of 50,000 assets. The first write
// into a folder does it, and others into that folder wait until it is done,
// so that no file this process is making is ever looked at before its lock
// is held.
class LeftoverSweeps {
 public:
  void once(const fs::path& folder, std::string_view stem, Leftovers which) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    // The path as well as the inode: a folder removed and made again may be
    // given the same inode number.
    Key key{st.st_dev, st.st_ino, folder.native(), which == Leftovers::OfAnyTarget ? std::string() : std::string(stem)};
    std::shared_ptr<std::once_flag> flag;
    {
      std::lock_guard lock(mutex_);
      auto& slot = done_[key];
      if (!slot) slot = std::make_shared<std::once_flag>();
      flag = slot;
    }
    std::call_once(*flag, [&] {
      if (which == Leftovers::OfAnyTarget) remove_new_file_leftovers_of_any_stem(folder, kTempSuffix);
      else remove_new_file_leftovers(folder, stem, kTempSuffix);
    });
  }

 private:
  using Key = std::tuple<dev_t, ino_t, std::string, std::string>;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<std::once_flag>> done_;
};

LeftoverSweeps& leftover_sweeps() {
  static LeftoverSweeps sweeps;
  return sweeps;
}

// Puts a new file holding the bytes, flushed, at `target`: it is written
// under a fresh name beside it, made exclusively and never through a link,
// and held locked until it is in place (so a clean-up in another process
// never takes it for a leftover); a rename then puts it in place. What stood at
// `target` is replaced, never opened, so a FIFO or a link planted there
// neither holds the write nor leads it elsewhere. What killed writers left
// in the folder is taken away first, once in the process. On failure the new
// file goes again.
Status put_new_file(const fs::path& folder, const fs::path& target, std::string_view bytes, mode_t mode,
                    Leftovers leftovers, const std::function<Status()>& before_rename = {}) {
  const std::string stem = target.filename().string() + ".";
  leftover_sweeps().once(folder, stem, leftovers);
  auto temp = NewFile::create(folder, stem, kTempSuffix, mode);
  if (!temp) return fail(error_from_errno(temp.error()));
  // Held locked through a second descriptor until the rename: closing the
  // first is part of the write.
  UniqueFd held(::fcntl(temp->fd().get(), F_DUPFD_CLOEXEC, 0));
  Status written = write_synced(temp->fd(), bytes);
  if (written && before_rename) written = before_rename();
  if (written && ::rename(temp->path().c_str(), target.c_str()) != 0) written = fail(replace_failed(target, errno));
  if (!written) temp->remove_if_ours();
  return written;
}

Status replace_durably(const fs::path& target, std::string_view bytes, mode_t mode, Leftovers leftovers,
                       const std::function<Status()>& before_rename = {}) {
  auto folder = target_folder(target);
  if (!folder) return fail(folder.error());
  if (auto st = put_new_file(*folder, target, bytes, mode, leftovers, before_rename); !st) return st;
  // The rename is already visible; a failed folder flush only weakens the
  // power-cut guarantee, so it is not reported as a failed write.
  (void)sync_directory(*folder);
  return {};
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  std::string ext = target.extension().string();
  if (ext.size() <= 1 || !is_valid_utf8(ext)) ext = ".bin";
  fs::path temp = target;
  temp.replace_extension(ext + ".tmp");
  return temp;
}

void remove_leftovers_once(const fs::path& folder) { leftover_sweeps().once(folder, {}, Leftovers::OfAnyTarget); }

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
  auto folder = target_folder(path);
  if (!folder) return fail(folder.error());
  return put_new_file(*folder, path, bytes, 0600, Leftovers::OfAnyTarget);
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, const std::function<Status()>& before_rename) {
  return replace_durably(target, bytes, 0600, Leftovers::OfAnyTarget, before_rename);
}

Status write_file_atomic_fresh_temp(const fs::path& target, std::string_view bytes) {
  return replace_durably(target, bytes, 0644, Leftovers::OfThisTarget);
}

}  // namespace vellora
