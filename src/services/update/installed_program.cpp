#include "services/update/installed_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "services/update/package_identity.h"
#include "services/update/version.h"
#include "util/read_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";
constexpr std::string_view kPackagePrefix = "Vellora-";
constexpr std::string_view kPackageSuffix = "-update.deb";
// A status file of thousands of packages is a few megabytes.
constexpr std::uint64_t kStatusMaxBytes = 64ull << 20;

bool newer(std::string_view a, std::string_view b) {
  auto order = compare_versions(a, b);
  return order && *order > 0;
}

// The release form of a Debian version, as the package build wrote it.
std::string release_version_of(std::string_view debian) {
  if (auto colon = debian.find(':'); colon != std::string_view::npos) debian.remove_prefix(colon + 1);
  std::string out(debian);
  if (auto tilde = out.find('~'); tilde != std::string::npos) out[tilde] = '-';
  return out;
}

}  // namespace

std::optional<ProgramFile> program_file_of(const fs::path& exe_link) {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink(exe_link.c_str(), buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::nullopt;
  std::string_view target(buffer.data(), static_cast<std::size_t>(n));
  if (target.ends_with(kDeletedMark)) target.remove_suffix(kDeletedMark.size());
  // Stat through the link: the running file itself, even when it is gone.
  struct stat st {};
  if (::stat(exe_link.c_str(), &st) != 0) return std::nullopt;
  return ProgramFile{fs::path(target), st.st_dev, st.st_ino};
}

bool replaced_on_disk(const ProgramFile& running) {
  struct stat st {};
  if (::stat(running.path.c_str(), &st) != 0) return true;
  return st.st_dev != running.device || st.st_ino != running.inode;
}

std::optional<std::string> installed_package_version(const fs::path& status_file, std::string_view package) {
  auto text = read_file_capped(status_file, kStatusMaxBytes, AppError{});
  if (!text) return std::nullopt;
  // Paragraphs of "Field: value" lines, one per package, blank lines between.
  std::string_view rest = *text;
  std::string_view name, status, version;
  auto paragraph_end = [&]() -> std::optional<std::string> {
    bool installed = status.ends_with(" installed");
    if (name == package && installed && !version.empty()) return release_version_of(version);
    name = status = version = {};
    return std::nullopt;
  };
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (trim_white_space(line).empty()) {
      if (auto found = paragraph_end()) return found;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') continue;  // a continuation line
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view field = line.substr(0, colon);
    std::string_view value = trim_white_space(line.substr(colon + 1));
    if (field == "Package") name = value;
    else if (field == "Status") status = value;
    else if (field == "Version") version = value;
  }
  return paragraph_end();
}

std::size_t remove_installed_packages(const fs::path& updates_dir, std::string_view installed) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(updates_dir, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kPackagePrefix) || !name.ends_with(kPackageSuffix)) continue;
    std::string_view version = std::string_view(name).substr(
        kPackagePrefix.size(), name.size() - kPackagePrefix.size() - kPackageSuffix.size());
    if (!parse_version(version) || newer(version, installed)) continue;
    std::error_code gone;
    if (fs::remove(entry.path(), gone)) ++removed;
  }
  return removed;
}

void InstalledProgram::launched(std::string_view version) {
  std::lock_guard lock(mutex_);
  if (!launched_version_ || newer(version, *launched_version_)) launched_version_ = std::string(version);
}

bool InstalledProgram::untold(std::string_view version) const {
  return newer(version, running_version_) && (!told_ || newer(version, *told_));
}

std::optional<std::string> InstalledProgram::news() {
  std::optional<std::string> on_disk;
  if (running_ && replaced_on_disk(*running_)) on_disk = installed_package_version(package_status_, kDebianPackageName);
  std::optional<std::string> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : {on_disk, launched_version_}) {
      if (candidate && untold(*candidate) && (!found || newer(*candidate, *found))) found = candidate;
    }
    if (!found) return std::nullopt;
    told_ = found;
  }
  (void)remove_installed_packages(updates_dir_, *found);
  return found;
}

std::optional<fs::path> InstalledProgram::program_path() const {
  if (!running_) return std::nullopt;
  return running_->path;
}

void InstalledProgram::request_restart() {
  std::lock_guard lock(mutex_);
  restart_ = true;
}

bool InstalledProgram::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace vellora
