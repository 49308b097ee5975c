/*
 * Notices that the program's file was replaced while it runs, finds the installed version through
 * the dpkg query program, and reports each newer version once. news() joins the parts: it gathers
 * the version on disk and the one recorded by launched(), picks the newest untold one under the
 * mutex, and clears useless downloads after releasing it. The restart flag shares the mutex but
 * plays no part in the news.
 */
#include "services/update/installed_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <vector>

#include "platform/child_process.h"
#include "services/update/package_identity.h"
#include "services/update/version.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";
constexpr std::string_view kPackagePrefix = "Vellora-";
constexpr std::string_view kPackageSuffix = "-update.deb";
// One package's status and version.
constexpr std::size_t kQueryOutputMaxBytes = 64 << 10;
// The query reads dpkg's database, megabytes at most: a query that takes
// longer is stuck, and the news can wait for the next asking.
constexpr std::chrono::seconds kQueryTimeout{10};

// False also when the versions cannot be compared, so an unreadable version never becomes news.
// For the same reason a false result does not prove that a is the older or equal one.
bool newer(std::string_view a, std::string_view b) {
  auto order = compare_versions(a, b);
  return order && *order > 0;
}

// The release form of a Debian version, as the package build wrote it.
std::string release_version_of(std::string_view debian) {
  // For example "1:2.4.0~beta.1" loses "1:" and becomes "2.4.0-beta.1", the form compare_versions
  // is given elsewhere here.
  if (auto colon = debian.find(':'); colon != std::string_view::npos) debian.remove_prefix(colon + 1);
  std::string out(debian);
  if (auto tilde = out.find('~'); tilde != std::string::npos) out[tilde] = '-';
  return out;
}

}  // namespace

std::optional<ProgramFile> program_file_of(const fs::path& exe_link) {
  std::array<char, 4096> buffer{};
  // readlink writes no terminator, so the length has to come from n.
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
  // A file that cannot be examined counts as replaced, which only leads news() to ask the
  // database.
  if (::stat(running.path.c_str(), &st) != 0) return true;
  // Inode numbers are unique only within one device, so both must match.
  return st.st_dev != running.device || st.st_ino != running.inode;
}

std::optional<std::string> installed_package_version(const PackageDatabase& database, std::string_view package) {
  auto program = find_program(database.query);
  if (!program) return std::nullopt;
  std::vector<std::string> args;
  if (!database.admin_dir.empty()) args.push_back("--admindir=" + fs::absolute(database.admin_dir).native());
  // The "--" ends the options, so a package name beginning with a dash is not read as one. The tab
  // splits status from version in the single line parsed below.
  args.insert(args.end(), {"--show", "--showformat=${db:Status-Status}\t${Version}\n", "--", std::string(package)});
  auto run = run_child(
      {.program = *program, .args = std::move(args), .env = current_environment()},
      {.stdout_max_bytes = kQueryOutputMaxBytes, .stderr_max_bytes = kQueryOutputMaxBytes, .timeout = kQueryTimeout});
  // Not listed at all is an exit status of 1: nothing is installed.
  if (!run.exited_zero() || run.out_truncated) return std::nullopt;
  std::string_view line(run.out);
  if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  auto tab = line.find('\t');
  // dpkg still lists a removed package whose configuration files remain, so being listed is not
  // enough: the status must be exactly "installed".
  if (tab == std::string_view::npos || line.substr(0, tab) != "installed") return std::nullopt;
  std::string_view version = trim_white_space(line.substr(tab + 1));
  if (version.empty()) return std::nullopt;
  return release_version_of(version);
}

std::size_t remove_installed_packages(const fs::path& updates_dir, std::string_view installed) {
  std::size_t removed = 0;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields an empty walk and a result of
  // 0.
  for (const auto& entry : fs::directory_iterator(updates_dir, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kPackagePrefix) || !name.ends_with(kPackageSuffix)) continue;
    // "Vellora-1.2.3-update.deb" has 24 characters; less 8 for the prefix and 11 for the suffix, 5
    // remain: "1.2.3".
    std::string_view version = std::string_view(name).substr(
        kPackagePrefix.size(), name.size() - kPackagePrefix.size() - kPackageSuffix.size());
    // The parse test is needed beside newer(), which is false for an unreadable version and would
    // let that file be removed.
    if (!parse_version(version) || newer(version, installed)) continue;
    std::error_code gone;
    if (fs::remove(entry.path(), gone)) ++removed;
  }
  return removed;
}

void InstalledProgram::launched(std::string_view version) {
  std::lock_guard lock(mutex_);
  // Keeps the highest version: launches of 1.4.0 and then 1.3.0 leave 1.4.0. Whether it is news is
  // decided later, in untold().
  if (!launched_version_ || newer(version, *launched_version_)) launched_version_ = std::string(version);
}

// Reads told_, so the caller must hold mutex_; locking here would deadlock, as the mutex is not
// recursive. With 1.2.0 running and 1.3.0 told, 1.3.0 gives false and 1.4.0 true.
bool InstalledProgram::untold(std::string_view version) const {
  return newer(version, running_version_) && (!told_ || newer(version, *told_));
}

std::optional<std::string> InstalledProgram::news() {
  std::optional<std::string> on_disk;
  // Done before taking the lock, since the query may run for up to ten seconds and would hold up
  // launched() and the restart calls. The cheap file comparison comes first, so no query is
  // started while the file is unchanged.
  if (running_ && replaced_on_disk(*running_))
    on_disk = installed_package_version(package_database_, kDebianPackageName);
  std::optional<std::string> found;
  {
    std::lock_guard lock(mutex_);
    // With 1.3.0 on disk and 1.4.0 launched, 1.4.0 is told, and 1.3.0 is then no longer news.
    for (const auto& candidate : {on_disk, launched_version_}) {
      if (candidate && untold(*candidate) && (!found || newer(*candidate, *found))) found = candidate;
    }
    if (!found) return std::nullopt;
    // Set under the same lock as the choice, so two calls at once cannot both report this version.
    told_ = found;
  }
  (void)remove_installed_packages(updates_dir_, *found);
  return found;
}

std::optional<fs::path> InstalledProgram::program_path() const {
  // None when the running file was not known at construction; news() then rests on launched()
  // alone.
  if (!running_) return std::nullopt;
  return running_->path;
}

void InstalledProgram::request_restart() {
  std::lock_guard lock(mutex_);
  // Nothing in this class clears the flag, so a request stands for the rest of the object's life.
  restart_ = true;
}

bool InstalledProgram::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace vellora
