// Backup export and restore of the whole library.
//
// Promises:
//  - export writes every live lesson that opens, with its assets, the live
//    folders and the lessons' index rows into a temporary file beside the
//    target, and moves it onto the target only when the package is whole
//    and flushed: the target keeps its old content after any failure;
//  - export never writes a package that restore would refuse: it keeps to
//    the same entry count, total size and per-entry limits (E_TOO_LARGE
//    with restore's own message), and passes over an asset whose content no
//    longer matches its name, as over any other stray file;
//  - restore checks the whole package (names, limits, manifest, every
//    entry's SHA-256, every lesson document) before it writes anything;
//    then it only adds: a live folder is kept as it is, a lesson whose id is
//    taken (by an index row, trashed or not, or by a folder on disk) comes
//    back under "<id>_r<n>". A failure while writing leaves what was written;
//  - nothing is extracted by a name from the package: every path written
//    is built from a checked id, hash and extension.
//
// Both run with the library lock held by the caller; lesson saves take the
// lesson store's save lock inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/assets/asset_store.h"
#include "services/config/config.h"
#include "services/index_db/index_db.h"
#include "services/lesson_store/lesson_store.h"
#include "services/library/library.h"

namespace vellora {

struct BackupLimits {
  std::uint64_t max_entries = 50'000;
  std::uint64_t max_total_bytes = 2'147'483'648;
  std::uint64_t manifest_max_bytes = 33'554'432;
  std::uint64_t document_max_bytes = 67'108'864;
  std::uint64_t entry_max_bytes = 104'857'600;

  static BackupLimits from(const Config& config);
};

struct BackupExportSummary {
  std::vector<std::string> skipped;
  std::uint64_t lessons = 0;
  std::uint64_t folders = 0;
  std::uint64_t assets = 0;
  std::uint64_t bytes = 0;
};

struct BackupRestoreSummary {
  std::uint64_t lessons_restored = 0;
  std::uint64_t lessons_renamed = 0;
  std::uint64_t folders_restored = 0;
  std::uint64_t assets_restored = 0;
};

nlohmann::ordered_json backup_export_summary_json(const BackupExportSummary& summary);
nlohmann::ordered_json backup_restore_summary_json(const BackupRestoreSummary& summary);

// The file the export writes before it moves it onto `target`: the
// extension of the target's name replaced by "vellorabackup.tmp".
std::filesystem::path backup_temp_path(const std::filesystem::path& target);

class BackupService {
 public:
  BackupService(std::filesystem::path data_dir, LibraryService& library, LessonStore& lessons, AssetStore& assets,
                BackupLimits limits);

  Result<BackupExportSummary> export_backup(IndexDb& db, const std::filesystem::path& target, std::int64_t now);
  Result<BackupRestoreSummary> restore_backup(IndexDb& db, const std::filesystem::path& package, std::int64_t now);

 private:
  const std::filesystem::path data_dir_;
  LibraryService& library_;
  LessonStore& lessons_;
  AssetStore& assets_;
  const BackupLimits limits_;
};

}  // namespace vellora
