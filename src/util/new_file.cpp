#include "util/new_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "util/random.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;
// 62^6 names: a taken one comes up again only when someone fills the
// folder on purpose, and then giving up is the answer.
constexpr int kAttempts = 100;
constexpr std::size_t kNameMaxBytes = 255;

// The stem cut short enough for the whole name to fit in a folder entry,
// never inside a UTF-8 sequence: a long name the teacher chose must not
// make its temporary file impossible.
std::string_view fitting_stem(std::string_view stem, std::size_t rest) {
  if (rest >= kNameMaxBytes) return {};
  std::size_t keep = std::min(stem.size(), kNameMaxBytes - rest);
  if (keep == stem.size()) return stem;
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return stem.substr(0, keep);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks the file for as long as it is open; false when someone else holds
// it. Where the file system keeps no such locks the file goes unheld, as it
// would without them.
bool hold(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return errno != EWOULDBLOCK;
  }
}

}  // namespace

std::expected<NewFile, int> NewFile::create(const fs::path& dir, std::string_view stem, std::string_view suffix,
                                            mode_t mode) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::array<unsigned char, kRandomLength> bytes{};
    if (!random_bytes(bytes.data(), bytes.size())) return std::unexpected(errno != 0 ? errno : EIO);
    std::string name(fitting_stem(stem, kRandomLength + suffix.size()));
    for (unsigned char b : bytes) name.push_back(kNameLetters[b % kNameLetters.size()]);
    name.append(suffix);
    fs::path path = dir / name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return std::unexpected(err);
    }
    // Until it is locked the file is unheld, and a sweep in another process
    // may take it for a leftover; such a sweep holds the lock while it
    // removes the name, so once the lock is had here the name tells whether
    // the file is still there. One that is taken, or held by someone else
    // (a sweep at work on it, or another account's process in a shared
    // folder, which is never waited for), is given up for a new name.
    struct stat named {};
    bool held = hold(fd.get());
    bool still_named = ::lstat(path.c_str(), &named) == 0 && same_file(named, st);
    if (!held && still_named) ::unlink(path.c_str());
    if (!held || !still_named) continue;
    return NewFile(std::move(fd), std::move(path), st.st_dev, st.st_ino);
  }
  return std::unexpected(EEXIST);
}

void NewFile::remove_if_ours() const {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) return;
  if (st.st_dev != dev_ || st.st_ino != ino_) return;
  ::unlink(path_.c_str());
}

namespace {

std::vector<std::string> folder_names(int dir_fd) {
  std::vector<std::string> names;
  int listing_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return names;
}

// Takes away the files of `dir` whose names `ours` accepts, as
// remove_new_file_leftovers promises.
void remove_leftovers_named(const fs::path& dir, const std::function<bool(std::string_view)>& ours) {
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  for (const auto& name : folder_names(dir_fd.get())) {
    if (!ours(name)) continue;
    struct stat seen {};
    if (::fstatat(dir_fd.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) continue;
    UniqueFd file(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !same_file(seen, opened)) continue;
    // A writer of this user's, in another process, is still at work on it.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat now {};
    if (::fstatat(dir_fd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(seen, now)) continue;
    ::unlinkat(dir_fd.get(), name.c_str(), 0);
  }
}

bool is_random_part(std::string_view part) {
  return part.size() == kRandomLength &&
         std::ranges::all_of(part, [](char c) { return kNameLetters.find(c) != std::string_view::npos; });
}

}  // namespace

void remove_new_file_leftovers(const fs::path& dir, std::string_view stem, std::string_view suffix) {
  const std::string_view made_stem = fitting_stem(stem, kRandomLength + suffix.size());
  remove_leftovers_named(dir, [&](std::string_view name) { return is_new_file_name(name, made_stem, suffix); });
}

void remove_new_file_leftovers_of_any_stem(const fs::path& dir, std::string_view suffix) {
  remove_leftovers_named(dir, [&](std::string_view name) { return is_new_file_name_of_any_stem(name, suffix); });
}

bool is_new_file_name_of_any_stem(std::string_view name, std::string_view suffix) {
  if (name.size() <= kRandomLength + suffix.size() || !name.ends_with(suffix)) return false;
  std::string_view stem = name.substr(0, name.size() - kRandomLength - suffix.size());
  if (!is_random_part(name.substr(stem.size(), kRandomLength))) return false;
  // A stem ends in its dot, unless it was cut to fit the name in a folder
  // entry, and then the name fills the entry but for part of a character.
  return (stem.size() > 1 && stem.ends_with('.')) || name.size() + 3 >= kNameMaxBytes;
}

bool is_new_file_name(std::string_view name, std::string_view stem, std::string_view suffix) {
  if (name.size() != stem.size() + kRandomLength + suffix.size()) return false;
  if (!name.starts_with(stem) || !name.ends_with(suffix)) return false;
  return is_random_part(name.substr(stem.size(), kRandomLength));
}

}  // namespace vellora
