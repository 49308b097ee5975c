/*
 * Tests whether a data folder can be written by really creating, filling, flushing and removing a
 * small file, and sorts the errno of a failure into a few kinds of problem. Those kinds are turned
 * into short names and into messages with a remedy for the user. After a refused write the probe
 * runs again, and the original error is replaced only when the probe itself meets a permission or
 * read-only problem. Probe files left in the folder can be found by their name and removed.
 */
#include "platform/data_folder_probe.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "util/new_file.h"

namespace vellora {

namespace {

// Leftovers are recognised by this stem, so after a change here the files made under the old one
// would no longer be found.
constexpr std::string_view kProbeFileStem = ".write-check-";

FolderWriteProblem problem_from_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return FolderWriteProblem::Permission;
    case EROFS: return FolderWriteProblem::ReadOnlyDisk;
    case ENOSPC:
    case EDQUOT: return FolderWriteProblem::DiskFull;
    default: return FolderWriteProblem::Other;
  }
}

// Writes all of `bytes`, going on after a short or interrupted write; the
// failure's errno, or 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing sets no errno; without this the loop would try the same bytes
    // forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

DataFolderAccess probe_data_folder(const std::filesystem::path& dir) {
  // A name of its own, created exclusively, so the probe can never open,
  // truncate or remove a file that was there.
  auto file = NewFile::create(dir, kProbeFileStem, "", 0600);
  if (!file) return {problem_from_errno(file.error())};
  // A full disk may accept the open and refuse only the data, or only its
  // flush to the disk: both are part of the probe.
  int err = write_all(file->fd().get(), "vellora\n");
  if (err == 0 && ::fsync(file->fd().get()) != 0) err = errno;
  // The close runs after a failure too, but its errno counts only if nothing failed before, so the
  // first cause is the one reported.
  if (file->fd().close() != 0 && err == 0) err = errno;
  file->remove_if_ours();
  if (err != 0) return {problem_from_errno(err)};
  return {};
}

std::vector<std::filesystem::path> list_probe_leftovers(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error midway ends the walk with
  // what was found so far; neither throws.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_new_file_name(it->path().filename().native(), kProbeFileStem, "")) continue;
    // The probe makes files only: a folder under such a name is not its.
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder needs the second test to be listed.
    // Removing it later takes away the link, not the folder it points to.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) found.push_back(it->path());
  }
  return found;
}

void remove_probe_leftovers(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& path : list_probe_leftovers(dir)) std::filesystem::remove(path, ec);
}

std::string_view folder_write_problem_name(FolderWriteProblem problem) {
  switch (problem) {
    case FolderWriteProblem::Permission: return "permission";
    case FolderWriteProblem::ReadOnlyDisk: return "readOnly";
    case FolderWriteProblem::DiskFull: return "full";
    case FolderWriteProblem::Other: break;
  }
  return "other";
}

// Reads the cause back from the "kind" detail of an Io error. Just permission and read-only are
// recognised; a missing kind, one that is not text or one with another name gives nothing.
std::optional<FolderWriteProblem> folder_write_problem_of(const AppError& error) {
  if (error.code != ErrorCode::Io) return std::nullopt;
  auto kind = error.detail.find("kind");
  if (kind == error.detail.end()) return std::nullopt;
  const auto* name = std::get_if<std::string>(&kind->second);
  if (!name) return std::nullopt;
  if (*name == "permission") return FolderWriteProblem::Permission;
  if (*name == io_kind_name(IoKind::ReadOnlyFilesystem)) return FolderWriteProblem::ReadOnlyDisk;
  return std::nullopt;
}

std::string unwritable_folder_message(const std::filesystem::path& dir, FolderWriteProblem problem) {
  std::string_view remedy;
  switch (problem) {
    case FolderWriteProblem::Permission: remedy = "Hãy cấp cho tài khoản của bạn quyền ghi vào thư mục này"; break;
    case FolderWriteProblem::ReadOnlyDisk: remedy = "Hãy gắn lại ổ đĩa chứa thư mục này ở chế độ ghi được"; break;
    case FolderWriteProblem::DiskFull: remedy = "Hãy giải phóng dung lượng trên ổ đĩa chứa thư mục này"; break;
    case FolderWriteProblem::Other: remedy = "Hãy kiểm tra ổ đĩa và quyền ghi của thư mục này"; break;
  }
  return "Thư mục dữ liệu " + dir.string() + " không ghi được. " + std::string(remedy) + " rồi mở lại Vellora.";
}

std::filesystem::path full_folder_path(const std::filesystem::path& dir) {
  std::error_code ec;
  auto full = std::filesystem::absolute(dir, ec);
  return ec ? dir : full;
}

// The message names `dir`, while the probe writes to `reached`. An SQLite wrapper error carries no
// folder problem of its own, yet it goes on to the probe as well.
AppError explain_refused_write(const std::filesystem::path& dir, const std::filesystem::path& reached, AppError error) {
  if (!folder_write_problem_of(error) && error != error_sqlite_wrapper()) return error;
  auto problem = probe_data_folder(reached).problem;
  // An empty problem, meaning the probe succeeded, differs from both values and so returns here
  // too; past this line the optional holds a value.
  if (problem != FolderWriteProblem::Permission && problem != FolderWriteProblem::ReadOnlyDisk) return error;
  error.code = ErrorCode::Io;
  error.message = unwritable_folder_message(full_folder_path(dir), *problem);
  error.retryable = false;
  auto kind = *problem == FolderWriteProblem::Permission ? std::string_view("permission")
                                                         : io_kind_name(IoKind::ReadOnlyFilesystem);
  return with_detail_str(std::move(error), "kind", kind);
}

}  // namespace vellora
