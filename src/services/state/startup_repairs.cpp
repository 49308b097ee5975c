#include "services/state/startup_repairs.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/known_folders.h"
#include "services/config/app_version.h"
#include "services/models3d/model_cache.h"
#include "services/update/installed_program.h"

namespace fs = std::filesystem;

namespace vellora {

std::optional<IndexPlaceNotice> index_place_notice(const fs::path& index, const fs::path& shown) {
  struct stat found {};
  if (::lstat(index.c_str(), &found) != 0) return std::nullopt;
  if (S_ISREG(found.st_mode)) return std::nullopt;
  struct stat target {};
  int err = ::stat(index.c_str(), &target) == 0 ? 0 : errno;
  const std::string name = index.filename().string();
  const std::string where = "Ở chỗ tệp chỉ mục thư viện " + shown.string() + " lại là ";
  const std::string cannot = ", nên Vellora không mở được thư viện.";
  switch (err) {
    case 0: break;
    // Opened, the link would make a new, empty index wherever it leads.
    case ENOENT:
      return IndexPlaceNotice{where + "một liên kết trỏ tới nơi không có gì" + cannot,
                              "Hãy xoá liên kết đó, hoặc trả tệp mà nó trỏ tới về chỗ cũ, rồi mở lại Vellora.",
                              IoKind::NotFound, name};
    case ELOOP: break;
    // Anything else (no permission on the way) is for the open to report.
    default: return std::nullopt;
  }
  if (err == 0 && S_ISDIR(target.st_mode)) {
    return IndexPlaceNotice{where + "một thư mục" + cannot,
                            "Hãy đổi tên hoặc chuyển thư mục đó đi chỗ khác rồi mở lại Vellora.", IoKind::IsADirectory,
                            name};
  }
  // The index's files are never opened through a link, which could lead
  // another program's database, or a copy, into the library.
  if (err == 0 && S_ISREG(target.st_mode)) {
    return IndexPlaceNotice{where + "một liên kết tới một tệp ở nơi khác" + cannot,
                            "Hãy đặt chính tệp đó vào chỗ của liên kết rồi mở lại Vellora.", IoKind::InvalidInput,
                            name};
  }
  return IndexPlaceNotice{where + "một thứ không phải tệp" + cannot,
                          "Hãy đổi tên hoặc chuyển nó đi chỗ khác rồi mở lại Vellora.", IoKind::InvalidInput, name};
}

std::optional<IndexPlaceNotice> index_files_notice(const fs::path& index, const fs::path& shown) {
  for (const char* side : {"", "-wal", "-journal"}) {
    fs::path file = index, named = shown;
    file += side;
    named += side;
    if (auto notice = index_place_notice(file, named)) return notice;
  }
  return std::nullopt;
}

namespace {

// What stands where the index must be will not turn into a file by itself:
// the teacher is told where it is, and that trying again is no help.
AppError index_place_refused(const IndexPlaceNotice& notice) {
  AppError error = app_error_new(ErrorCode::Io, notice.reason + " " + notice.remedy);
  error.retryable = false;
  error = with_detail_str(std::move(error), "name", notice.name);
  return with_detail_str(std::move(error), "kind", io_kind_name(notice.kind));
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

  // Judged before the open too: a link that leads nowhere would be opened
  // as a new, empty index at its far end.
  fs::path index_path = data_dir / "index.sqlite";
  fs::path named_index = full_folder_path(named_dir) / "index.sqlite";
  if (auto notice = index_files_notice(index_path, named_index)) return fail(index_place_refused(*notice));
  auto db = index_open(index_path);
  if (!db && db.error().code == ErrorCode::Corrupt) {
    fs::path aside = data_dir / ("index.corrupt-" + std::to_string(now_ms) + ".sqlite");
    std::error_code ec;
    fs::rename(index_path, aside, ec);
    if (ec) return fail(error_from_io(ec));
    db = index_open(index_path);
  }
  if (!db) {
    // What made the open fail may have been put there since the check.
    if (auto notice = index_files_notice(index_path, named_index)) return fail(index_place_refused(*notice));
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
