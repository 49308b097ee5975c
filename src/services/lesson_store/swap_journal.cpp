/*
 * Lets a swap of files be taken back by holding each old file under a second name. Each file to be
 * replaced is kept first, current among them, then the temporary file is placed over current once;
 * keeping later or placing twice panics. The swap then ends in either undo or forget, and both
 * clear the recorded entries.
 */
#include "services/lesson_store/swap_journal.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_file.h"
#include "util/panic.h"
#include "util/read_file.h"

namespace fs = std::filesystem;

namespace vellora {

fs::path undo_path(const fs::path& path) {
  fs::path out = path;
  out += ".undo";
  return out;
}

bool SwapJournal::kept(const fs::path& path) const {
  for (const auto& e : entries_) {
    if (e.path == path) return true;
  }
  return false;
}

Status SwapJournal::keep(const fs::path& path) {
  if (placed_) panic("swap journal: " + path.string() + " kept after the swap's place");
  // A second link would capture the already changed file and lose the original state.
  if (kept(path)) return {};
  fs::path undo = undo_path(path);
  ::unlink(undo.c_str());
  struct stat st {};
  bool existed = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // The link shares the old file's inode, so a later rename over the path leaves those bytes
  // reachable; a byte copy stands in where linking is refused.
  if (existed && ::link(path.c_str(), undo.c_str()) != 0) {
    int err = errno;
    if (err != EPERM && err != EXDEV && err != EOPNOTSUPP && err != EMLINK) return fail(error_from_errno(err));
    auto bytes = read_file(path);
    if (!bytes) return fail(bytes.error());
    if (auto copied = write_file_synced(undo, *bytes); !copied) {
      ::unlink(undo.c_str());
      return copied;
    }
  }
  entries_.push_back({path, existed});
  return {};
}

Status SwapJournal::place(const fs::path& temporary, const fs::path& current) {
  if (placed_) panic("swap journal: a second place in one swap");
  if (!kept(current)) panic("swap journal: " + current.string() + " replaced before it was kept");
  if (::rename(temporary.c_str(), current.c_str()) != 0) return fail(error_from_errno(errno));
  // Recorded before the flush, so that undo still reverses the rename when the flush fails.
  placed_ = Placed{temporary, current};
  return sync_directory(current.parent_path());
}

Status SwapJournal::undo() {
  Status result;
  auto failed = [&result](int err) {
    if (result) result = fail(error_from_errno(err));
  };
  // New text returns to its temporary name first; if that fails, the ".undo" files stay on disk
  // for settle_swap.
  if (placed_ && ::rename(placed_->current.c_str(), placed_->temporary.c_str()) != 0) {
    int err = errno;
    entries_.clear();
    placed_.reset();
    return fail(error_from_errno(err));
  }
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->existed) {
      fs::path undo = undo_path(it->path);
      if (::rename(undo.c_str(), it->path.c_str()) != 0) failed(errno);
    } else if (::unlink(it->path.c_str()) != 0 && errno != ENOENT) {
      failed(errno);
    }
  }
  std::optional<fs::path> dir;
  if (!entries_.empty()) dir = entries_.front().path.parent_path();
  if (placed_) dir = placed_->current.parent_path();
  if (dir) {
    if (auto st = sync_directory(*dir); !st && result) result = st;
  }
  entries_.clear();
  placed_.reset();
  return result;
}

void SwapJournal::forget() {
  for (const auto& e : entries_) {
    if (e.existed) ::unlink(undo_path(e.path).c_str());
  }
  entries_.clear();
  placed_.reset();
}

}  // namespace vellora
