// The program installed on this machine beside the one running: whether an
// update has been installed while this process runs, which version it is,
// and the downloaded packages that installing has made useless.
//
// A package install replaces the program's file: the running process goes
// on with the old one (its link in /proc then ends in " (deleted)"), and a
// launch from the menu would only hand over to it. So the news is told
// once, the teacher decides when to restart, and a restart starts the file
// now on disk.
//
// Promises:
//  - news is told only when the running file is no longer the one at its
//    path and the package database lists a newer version there, or when a
//    newer launch handed over to this one; once told, never again for that
//    version or an older one;
//  - a downloaded package is removed only when it is not newer than a
//    version known to be installed (news told, or this program's own);
//  - one lock, never held with another, and no file touched under it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// The program file a process runs, as it was when the process started.
struct ProgramFile {
  std::filesystem::path path;  // where it was found, without the "(deleted)" mark
  dev_t device = 0;
  ino_t inode = 0;
};

// The file behind `exe_link` (a process's /proc/…/exe); none when it cannot be read.
std::optional<ProgramFile> program_file_of(const std::filesystem::path& exe_link);
// Whether the file at the program's path is no longer the one running:
// replaced by an install, or gone.
bool replaced_on_disk(const ProgramFile& running);

// How the package database is asked: through dpkg's own query program,
// never by reading its files (their form is dpkg's own business).
struct PackageDatabase {
  std::string query = "dpkg-query";  // found by bare name on PATH
  std::filesystem::path admin_dir;   // dpkg's own database when empty
};

// The version of `package` the database lists as installed, in the release
// form (the Debian epoch dropped, "~" back to "-"); none when the database
// cannot be asked or lists no such installed package.
std::optional<std::string> installed_package_version(const PackageDatabase& database, std::string_view package);

// Removes the downloaded update packages ("Vellora-<version>-update.deb")
// in `updates_dir` whose version is not newer than `installed`; a name of
// no version is left alone. The number removed.
std::size_t remove_installed_packages(const std::filesystem::path& updates_dir, std::string_view installed);

// The folder of the data folder where downloaded updates are saved.
inline constexpr std::string_view kUpdatesFolder = "updates";

class InstalledProgram {
 public:
  InstalledProgram(std::optional<ProgramFile> running, std::string running_version, PackageDatabase package_database,
                   std::filesystem::path updates_dir)
      : running_(std::move(running)),
        running_version_(std::move(running_version)),
        package_database_(std::move(package_database)),
        updates_dir_(std::move(updates_dir)) {}

  // A launch of `version` found this program running and handed over.
  void launched(std::string_view version);
  // The newer version now installed, the first time it is known; nothing
  // when there is none or it has been told. Its package is then removed
  // from the downloads.
  std::optional<std::string> news();
  // Where the program to start again lies: the running file's path.
  std::optional<std::filesystem::path> program_path() const;

  // The teacher asked to close and start the installed program.
  void request_restart();
  bool restart_requested() const;

 private:
  // Whether `version` is newer than this program and than what was told.
  bool untold(std::string_view version) const;

  const std::optional<ProgramFile> running_;
  const std::string running_version_;
  const PackageDatabase package_database_;
  const std::filesystem::path updates_dir_;
  mutable std::mutex mutex_;
  std::optional<std::string> launched_version_;  // under mutex_
  std::optional<std::string> told_;              // under mutex_
  bool restart_ = false;                         // under mutex_
};

}  // namespace vellora
