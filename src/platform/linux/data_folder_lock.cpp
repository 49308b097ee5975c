/*
 * Gives one holder at a time the use of a data folder through an exclusive flock on the folder
 * itself, so no lock file is needed. Taking it opens the folder and retries until the lock is
 * granted or the wait runs out; the lock object then owns the descriptor, and closing that lets
 * go. The later checks compare device and inode numbers, because the lock stays with the folder it
 * was taken on while a path may come to name another.
 */
#include "platform/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/private_folder.h"

namespace vellora {

namespace {

constexpr std::chrono::milliseconds kRetryEvery{50};

Result<UniqueFd> open_folder(const std::filesystem::path& dir) {
  // Close-on-exec matters: a flock belongs to the open file description, so a program started with
  // a copy of this descriptor would keep the folder locked after the lock object is gone.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(error_from_errno(errno));
  return fd;
}

// True when taken, false when another open of the folder holds it.
Result<bool> try_lock(const UniqueFd& fd) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail(error_from_errno(errno));
  }
}

// The holder may be the program's window or a `vellora-cli` command or
// server, so the message names no kind of program.
AppError folder_busy(const std::filesystem::path& dir) {
  return app_error_new(ErrorCode::Busy, "Thư mục dữ liệu " + dir.string() +
                                            " đang được một chương trình Vellora khác sử dụng. Hãy đóng chương trình "
                                            "đó rồi thử lại.");
}

AppError folder_replaced(const std::filesystem::path& dir) {
  AppError error = app_error_new(ErrorCode::Io, "Thư mục dữ liệu " + dir.string() +
                                                    " đã bị di chuyển hoặc bị thay thế trong lúc Vellora đang chạy. "
                                                    "Hãy đóng rồi mở lại Vellora.");
  error.retryable = false;
  return error;
}

}  // namespace

Result<DataFolderLock> DataFolderLock::take(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  auto fd = open_folder(dir);
  if (!fd) return fail(fd.error());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto taken = try_lock(*fd);
    if (!taken) return fail(taken.error());
    if (*taken) return DataFolderLock(std::move(*fd));
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(folder_busy(dir));
    // Sleeps no longer than the time left: with 20 ms to go it waits 20, not 50, then tries once
    // more before reporting busy. A wait of zero still gets its one try.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryEvery, deadline - now));
  }
}

Status DataFolderLock::check_still_at(const std::filesystem::path& dir) const {
  struct stat held {};
  if (::fstat(fd_.get(), &held) != 0) return fail(error_from_errno(errno));
  struct stat named {};
  if (::stat(dir.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(folder_replaced(dir));
    return fail(error_from_errno(errno));
  }
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return fail(folder_replaced(dir));
  return {};
}

std::filesystem::path DataFolderLock::held_path(const std::filesystem::path& dir) const {
  // A path through the descriptor leads to the locked folder even after a rename. It works only
  // while this lock keeps the descriptor open; where /proc does not lead back to the same inode,
  // the plain path is returned.
  std::filesystem::path through = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
  struct stat held {};
  struct stat seen {};
  if (::fstat(fd_.get(), &held) != 0 || ::stat(through.c_str(), &seen) != 0) return dir;
  if (seen.st_dev != held.st_dev || seen.st_ino != held.st_ino) return dir;
  return through;
}

void DataFolderLock::close_to_others() const { close_folder_to_others(fd_.get()); }

bool DataFolderLock::is_held(const std::filesystem::path& dir) {
  auto fd = open_folder(dir);
  if (!fd) return false;
  // A free folder is locked for a moment by this test. A folder that cannot be opened or tested
  // counts as not held.
  auto taken = try_lock(*fd);
  // Closing the descriptor lets go of a lock just taken.
  return taken && !*taken;
}

}  // namespace vellora
