/*
 * Creates a folder with access for its owner alone, and takes group and other permissions away
 * from an open folder the current user owns.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vellora {

Status create_private_folder(const std::filesystem::path& dir) {
  // "a/b/" names the folder "a/b", not a nameless one inside it.
  const std::filesystem::path folder = dir.has_filename() ? dir : dir.parent_path();
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return fail(error_from_io(ec));
  // The mode is given at creation, so there is no moment with wider access. A path that already
  // exists counts as success and keeps its mode.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(error_from_errno(errno));
  return {};
}

void close_folder_to_others(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  (void)::fchmod(fd, st.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXG | S_IRWXO));
}

}  // namespace vellora
