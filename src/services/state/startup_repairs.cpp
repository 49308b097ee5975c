#include "services/state/startup_repairs.h"

#include <string>
#include <system_error>

#include "platform/known_folders.h"
#include "services/config/app_version.h"
#include "services/models3d/model_cache.h"
#include "services/update/installed_program.h"

namespace fs = std::filesystem;

namespace vellora {

std::string index_folder_reason(const fs::path& index) {
  return "Ở chỗ tệp chỉ mục thư viện " + index.string() + " lại là một thư mục, nên Vellora không mở được thư viện.";
}

namespace {

// A folder where the index must be will not turn into a file by itself:
// the teacher is told where it is, and that trying again is no help.
AppError index_is_a_folder(const fs::path& named_dir) {
  fs::path index = full_folder_path(named_dir) / "index.sqlite";
  AppError error = app_error_new(ErrorCode::Io, index_folder_reason(index) + " " + std::string(kIndexFolderRemedy));
  error.retryable = false;
  return with_detail_str(std::move(error), "kind", io_kind_name(IoKind::IsADirectory));
}

}  // namespace

Result<HeldFolder> open_held_folder(const DataFolderLock& held, const fs::path& data_dir, const fs::path& named_dir,
                                    std::int64_t now_ms) {
  if (auto home = default_data_dir(); home && held.check_still_at(*home)) held.close_to_others();
  remove_probe_leftovers(data_dir);
  remove_unfinished_model_work(data_dir / kModelCacheFolder);
  // A downloaded update that is not newer than this program has been
  // installed (or overtaken): it only takes room.
  remove_installed_packages(data_dir / kUpdatesFolder, kAppVersion);
  DataFolderAccess access = probe_data_folder(data_dir);

  fs::path index_path = data_dir / "index.sqlite";
  auto db = index_open(index_path);
  if (!db && db.error().code == ErrorCode::Corrupt) {
    fs::path aside = data_dir / ("index.corrupt-" + std::to_string(now_ms) + ".sqlite");
    std::error_code ec;
    fs::rename(index_path, aside, ec);
    if (ec) return fail(error_from_io(ec));
    db = index_open(index_path);
  }
  if (!db) {
    std::error_code ec;
    if (fs::is_directory(index_path, ec)) return fail(index_is_a_folder(named_dir));
    return fail(db.error());
  }
  return HeldFolder{access, std::move(*db)};
}

void repair_lessons(const DataFolderLock&, LibraryService& library, IndexDb& db, std::int64_t now_ms) {
  (void)library.settle_interrupted_saves(db, now_ms);
  (void)library.reconcile(db, now_ms);
  (void)library.purge_expired_trash(db, now_ms);
}

std::vector<RestoreLeftover> repair_library(const DataFolderLock& held, BackupService& backup, LibraryService& library,
                                            IndexDb& db, std::int64_t now_ms) {
  auto unfinished = backup.finish_interrupted_restore(db);
  repair_lessons(held, library, db, now_ms);
  return unfinished;
}

}  // namespace vellora
