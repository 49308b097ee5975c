#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "services/backup/backup_service.h"
#include "services/backup/restore_staging.h"
#include "services/document/ids.h"
#include "services/document/sha256.h"
#include "services/index_db/lessons.h"
#include "util/atomic_file.h"
#include "util/read_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

// lstat's answer: whether `path` is a folder itself, not a link to one.
bool is_own_directory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Renames `path` to the first free "<name>.aside-<n>" beside it. Nothing
// is opened, so a FIFO cannot hold the caller.
Status set_aside(const fs::path& path) {
  for (std::uint64_t n = 1;; ++n) {
    fs::path aside = path;
    aside += ".aside-" + std::to_string(n);
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return fail(error_from_errno(errno));
    if (::rename(path.c_str(), aside.c_str()) != 0) return fail(error_from_errno(errno));
    return {};
  }
}

// The leftovers of one staging folder, each dealt with on its own.
class LeftoverFinisher {
 public:
  LeftoverFinisher(IndexDb& db, const fs::path& data_dir)
      : db_(db), data_dir_(data_dir), lessons_(data_dir / "lessons") {}

  // The folder goes once nothing the library owns is left in it.
  void finish(const fs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
      if (errno != ENOENT) keep(root, error_from_errno(errno));
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (auto st = set_aside(root); !st) keep(root, st.error());
      return;
    }
    bool kept = false;
    fs::path ready = root / "ready";
    if (is_own_directory(ready)) {
      std::vector<std::string> ids;
      std::error_code ec;
      for (fs::directory_iterator it(ready, ec), end; !ec && it != end; it.increment(ec)) {
        ids.push_back(it->path().filename().string());
      }
      if (ec) {
        kept = true;
        keep(ready, error_from_io(ec));
      }
      for (const auto& id : ids) {
        if (!is_valid_utf8(id) || !validate_id(id)) continue;  // no restore staged it
        if (auto st = finish_lesson(ready / id, id); !st) {
          kept = true;
          keep(ready / id, st.error());
        }
      }
    }
    const fs::path gone = kept ? root / "package" : root;
    std::error_code ec;
    fs::remove_all(gone, ec);
    if (ec) keep(gone, error_from_io(ec));
  }

  bool moved() const { return moved_; }
  std::vector<RestoreLeftover> take_left() { return std::move(left_); }

 private:
  void keep(const fs::path& where, AppError error) { left_.push_back({where, std::move(error)}); }

  Status finish_lesson(const fs::path& staged, const std::string& id) {
    auto row = index_get_lesson(db_, id);
    if (!row) return fail(row.error());
    if (!*row) {
      // Staged before the commit: the restore never happened.
      ::rmdir((lessons_ / id).c_str());  // the place it held, only while empty
      std::error_code ec;
      fs::remove_all(staged, ec);
      if (ec) return fail(error_from_io(ec));
      return {};
    }
    if (!is_own_directory(staged)) return fail(error_from_errno(ENOTDIR));  // no restore staged it: kept as found
    // The rows were committed: the lesson is the library's, and its place
    // is still held by an empty folder, or free.
    if (::rename(staged.c_str(), (lessons_ / id).c_str()) == 0) {
      moved_ = true;
      return {};
    }
    int err = errno;
    if (err != ENOTEMPTY && err != EEXIST && err != ENOTDIR) return fail(error_from_errno(err));
    return bring_in_beside(staged, **row);
  }

  // Something else holds the lesson's place (a folder with files, a file):
  // the lesson comes in under a free id, the one inside its document too,
  // and its row goes along with it; what holds the place is then a folder
  // without a row, which reconciliation indexes when it opens. The rewrite
  // is made in the staging folder first, so that a stop before the move
  // leaves it to be done again.
  Status bring_in_beside(const fs::path& staged, const LessonMeta& row) {
    auto target = free_lesson_id(row.id, [&](const std::string& id) { return lesson_id_unused(db_, data_dir_, id); });
    if (!target) return fail(target.error());
    fs::path current = lesson_current_path(staged);
    auto restaged = [&]() -> Result<RestagedLesson> {
      auto text = read_file(current);
      if (!text) return fail(text.error());
      return restage_lesson(*text, *target);
    }();
    if (!restaged) return fail(restaged.error());
    if (auto st = restaged->scan.validate_v2(); !st) return st;
    if (auto st = write_file_atomic(current, restaged->text); !st) return st;
    fs::path place = lessons_ / *target;
    if (::rename(staged.c_str(), place.c_str()) != 0) return fail(error_from_errno(errno));
    moved_ = true;
    (void)sync_directory(lessons_);
    LessonMeta meta = lesson_meta_from_scan(restaged->scan, *target, std::nullopt, sha256_hex(restaged->text),
                                            lesson_assets_size(place), row, row.updated_at_ms);
    std::string search_text = restaged->scan.search_text();
    auto indexed = all_or_nothing(db_, [&]() -> Status {
      if (auto st = index_upsert_lesson(db_, meta, search_text); !st) return st;
      return index_delete_lesson(db_, row.id);
    });
    // In its new place already: reconciliation indexes it as it finds it.
    if (!indexed) keep(place, indexed.error());
    return {};
  }

  IndexDb& db_;
  const fs::path& data_dir_;
  const fs::path lessons_;
  bool moved_ = false;
  std::vector<RestoreLeftover> left_;
};

}  // namespace

std::vector<RestoreLeftover> BackupService::finish_interrupted_restore(IndexDb& db) {
  const fs::path lessons = data_dir_ / "lessons";
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(lessons, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_restore_staging_name(it->path().filename().string())) leftovers.push_back(it->path());
  }
  LeftoverFinisher finisher(db, data_dir_);
  for (const auto& root : leftovers) finisher.finish(root);
  if (finisher.moved()) (void)sync_directory(lessons);
  auto left = finisher.take_left();
  if (ec && ec != std::errc::no_such_file_or_directory) left.push_back({lessons, error_from_io(ec)});
  return left;
}

}  // namespace vellora
