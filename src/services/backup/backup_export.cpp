#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "services/backup/backup_format.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_zip.h"
#include "services/backup/restore_staging.h"
#include "services/document/sha256.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "services/telemetry/crash_summary.h"
#include "util/atomic_file.h"
#include "util/json_fields.h"
#include "util/new_file.h"
#include "util/read_file.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

AppError too_many_entries() { return app_error_new(ErrorCode::TooLarge, "Gói sao lưu có quá nhiều tệp"); }
AppError too_large_total() { return app_error_new(ErrorCode::TooLarge, "Gói sao lưu vượt 2 GB khi giải nén"); }

// The package as written so far, held to the limits a restore applies.
class PackageWriter {
 public:
  PackageWriter(BackupZipWriter zip, const BackupLimits& limits) : zip_(std::move(zip)), limits_(limits) {}

  // Lesson documents and assets: room is kept for the two records that
  // close every package.
  Status add(std::string_view name, std::string_view bytes, std::uint64_t cap, const AppError& too_large) {
    return add_hashed(name, bytes, sha256_hex(bytes), cap, too_large);
  }
  Status add_hashed(std::string_view name, std::string_view bytes, std::string sha256, std::uint64_t cap,
                    const AppError& too_large, std::uint64_t still_to_come = 2) {
    if (auto st = put(name, bytes, cap, too_large, still_to_come); !st) return st;
    files_.push_back(ManifestFile{std::string(name), std::move(sha256), bytes.size()});
    return {};
  }
  Status add_index(std::string_view text, std::uint64_t cap, const AppError& too_large) {
    return add_hashed(kIndexEntry, text, sha256_hex(text), cap, too_large, 1);
  }
  // The manifest lists every entry but itself.
  Status add_manifest(std::string_view text, std::uint64_t cap, const AppError& too_large) {
    return put(kManifestEntry, text, cap, too_large, 0);
  }

  std::vector<ManifestFile>& files() { return files_; }
  BackupZipWriter& zip() { return zip_; }

 private:
  Status put(std::string_view name, std::string_view bytes, std::uint64_t cap, const AppError& too_large,
             std::uint64_t still_to_come) {
    if (bytes.size() > cap) return fail(too_large);
    if (entries_ + 1 + still_to_come > limits_.max_entries) return fail(too_many_entries());
    if (bytes.size() > limits_.max_total_bytes - total_) return fail(too_large_total());
    if (auto st = zip_.add(name, bytes); !st) return st;
    ++entries_;
    total_ += bytes.size();
    return {};
  }

  BackupZipWriter zip_;
  const BackupLimits& limits_;
  std::vector<ManifestFile> files_;
  std::uint64_t entries_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

BackupLimits BackupLimits::from(const Config& c) {
  return {c.backup_max_entries, c.backup_max_total_bytes, c.backup_manifest_max_bytes, c.backup_document_max_bytes,
          c.backup_entry_max_bytes};
}

nlohmann::ordered_json skipped_lessons_json(const std::vector<SkippedLesson>& skipped) {
  using L = SkippedLesson;
  static constexpr auto fields =
      json_fields(json_field("id", &L::id), json_field("title", &L::title), json_field("reason", &L::reason));
  auto out = nlohmann::ordered_json::array();
  for (const auto& lesson : skipped) out.push_back(write_json_fields(lesson, fields));
  return out;
}

namespace {

nlohmann::ordered_json skipped_ids_json(const std::vector<SkippedLesson>& skipped) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& lesson : skipped) out.push_back(lesson.id);
  return out;
}

}  // namespace

nlohmann::ordered_json backup_export_summary_json(const BackupExportSummary& summary) {
  using S = BackupExportSummary;
  static constexpr auto fields =
      json_fields(json_field("skipped", &S::skipped, skipped_ids_json), json_field("lessons", &S::lessons),
                  json_field("folders", &S::folders), json_field("assets", &S::assets), json_field("bytes", &S::bytes),
                  json_field("skippedLessons", &S::skipped, skipped_lessons_json));
  return write_json_fields(summary, fields);
}

nlohmann::ordered_json backup_export_progress_json(const BackupExportProgress& progress) {
  using P = BackupExportProgress;
  static constexpr auto fields =
      json_fields(json_field("running", &P::running), json_field("lessonsDone", &P::lessons_done),
                  json_field("lessonsTotal", &P::lessons_total), json_field("bytes", &P::bytes));
  return write_json_fields(progress, fields);
}

namespace {

// 0666 less the umask, as for any file the teacher makes; read where the
// kernel shows it, since asking umask(2) sets it for every thread at once.
mode_t teacher_file_mode() {
  mode_t umask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Umask:")) continue;
    umask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    break;
  }
  return 0666 & ~umask & 0777;
}

}  // namespace

std::string backup_temp_stem(const fs::path& target) {
  std::string name = target.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.erase(dot);
  return name + std::string(kUnfinishedBackupMark);
}

BackupService::BackupService(fs::path data_dir, LibraryService& library, LessonStore& lessons, AssetStore& assets,
                             BackupLimits limits, ClosingWatch closing)
    : data_dir_(std::move(data_dir)),
      library_(library),
      lessons_(lessons),
      assets_(assets),
      limits_(limits),
      closing_(std::move(closing)) {}

BackupExportProgress BackupService::export_progress() const {
  return {exporting_.load(), lessons_done_.load(), lessons_total_.load(), bytes_written_.load()};
}

void BackupService::set_export_probe(ExportProbe probe) { export_probe_ = std::move(probe); }

Result<BackupExportSummary> BackupService::export_backup(IndexDb& db, const fs::path& target, std::int64_t now) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // What earlier exports to this name left when they were killed: each a
  // copy of the whole library, rosters too.
  remove_new_file_leftovers(folder, backup_temp_stem(target), kUnfinishedBackupSuffix);
  // Only the teacher may read the package while it is written; it gets the
  // mode of any file the teacher makes once it is whole. Its lock, held
  // through a second descriptor, tells another process's export to the
  // same name that it is not a leftover.
  auto temp = NewFile::create(folder, backup_temp_stem(target), kUnfinishedBackupSuffix, 0600);
  if (!temp) return fail(error_from_errno(temp.error()));
  UniqueFd held(::fcntl(temp->fd().get(), F_DUPFD_CLOEXEC, 0));
  if (!held.valid()) {
    int err = errno;
    temp->remove_if_ours();
    return fail(error_from_errno(err));
  }
  // Exports run one at a time, under the library lock.
  lessons_done_ = 0;
  lessons_total_ = 0;
  bytes_written_ = 0;
  exporting_ = true;
  auto summary = write_package(db, target, *temp, held, now);
  exporting_ = false;
  // An unfinished package is of no use to anyone; the target keeps its old
  // content.
  if (!summary) temp->remove_if_ours();
  return summary;
}

Result<BackupExportSummary> BackupService::write_package(IndexDb& db, const fs::path& target, NewFile& temp,
                                                         const UniqueFd& held, std::int64_t now) {
  auto folders = index_list_folders(db);
  if (!folders) return fail(folders.error());
  auto listed = index_list_lessons(db, AllLessons{});
  if (!listed) return fail(listed.error());
  lessons_total_ = listed->size();

  auto zip = BackupZipWriter::create(std::move(temp.fd()));
  if (!zip) return fail(zip.error());
  PackageWriter package(std::move(*zip), limits_);
  const AppError entry_too_large = app_error_new(ErrorCode::TooLarge, "Tệp trong gói sao lưu quá lớn");

  BackupExportSummary summary;
  BackupIndex index;
  index.folders = std::move(*folders);
  // A lesson passed over counts as done: the teacher's bar reaches its end.
  const auto lesson_written = [this] {
    ++lessons_done_;
    if (export_probe_) export_probe_(export_progress());
  };
  const auto stopped = [] {
    return with_detail_flag(app_error_new(ErrorCode::Io, "Đã dừng sao lưu vì ứng dụng đang đóng"), "cancelled", true);
  };
  for (const auto& row : *listed) {
    if (closing_.closing()) return fail(stopped());
    auto dir = lesson_file_path(data_dir_, row.id);
    if (!dir) return fail(dir.error());
    const auto skip = [&](const AppError& why) {
      summary.skipped.push_back({row.id, row.title, why.message});
      lesson_written();
    };
    auto opened = library_.open(db, row.id, now);
    if (!opened) {
      skip(opened.error());
      continue;
    }
    // A package is whole only if every lesson in it comes back: one the
    // restore would refuse (stored by an earlier version that took more)
    // is left out here, with the restore's own reason, rather than found
    // out on the day the package is needed.
    if (auto checked = check_package_lesson(lessons_, opened->json, row.id, row.id); !checked) {
      skip(checked.error());
      continue;
    }
    if (auto st =
            package.add(lesson_json_entry_name(row.id), opened->json, limits_.document_max_bytes, entry_too_large);
        !st)
      return fail(st.error());
    summary.bytes += opened->json.size();
    bytes_written_ = summary.bytes;
    opened->json = {};

    std::error_code ec;
    for (fs::directory_iterator it(*dir / "assets", ec), end; !ec && it != end; it.increment(ec)) {
      if (closing_.closing()) return fail(stopped());
      std::string file_name = it->path().filename().string();
      std::size_t dot = file_name.find('.');
      if (dot == std::string::npos) continue;
      std::string_view hash = std::string_view(file_name).substr(0, dot);
      if (!asset_check_hash(hash) || !asset_check_ext(std::string_view(file_name).substr(dot + 1))) continue;
      std::error_code type_ec;
      // A folder where an asset file should be cannot be read as one.
      if (it->is_directory(type_ec)) return fail(error_from_io(IoKind::PermissionDenied));
      auto bytes = read_file_capped(it->path(), limits_.entry_max_bytes, entry_too_large);
      if (!bytes) return fail(bytes.error());
      std::string sha = sha256_hex(*bytes);
      // A stale file under another content's name would make the whole
      // package unrestorable; it is passed over like any stray file.
      if (sha != hash) continue;
      if (auto st = package.add_hashed(lesson_asset_entry_name(row.id, file_name), *bytes, std::move(sha),
                                       limits_.entry_max_bytes, entry_too_large);
          !st)
        return fail(st.error());
      summary.bytes += bytes->size();
      bytes_written_ = summary.bytes;
      ++summary.assets;
    }
    // A lesson without an assets folder has no pictures; one whose folder
    // could not be listed to its end would be in the package without some
    // of them, which only a restore would find out.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return fail(error_from_io(ec));
    index.lessons.push_back(row);
    lesson_written();
  }

  auto index_text = serialize_backup_index(index);
  if (!index_text) return fail(index_text.error());
  if (auto st = package.add_index(*index_text, limits_.document_max_bytes, entry_too_large); !st)
    return fail(st.error());

  Manifest manifest{std::string(kBackupFormat), kBackupVersion, now, std::string(kAppVersion),
                    std::move(package.files())};
  auto manifest_text = serialize_backup_manifest(manifest);
  if (!manifest_text) return fail(manifest_text.error());
  if (auto st = package.add_manifest(*manifest_text, limits_.manifest_max_bytes, entry_too_large); !st)
    return fail(st.error());
  if (auto st = package.zip().finish(); !st) return fail(st.error());
  if (::fchmod(held.get(), teacher_file_mode()) != 0) return fail(error_from_errno(errno));

  std::error_code ec;
  fs::rename(temp.path(), target, ec);
  if (ec) return fail(error_from_io(ec));
  (void)sync_directory(target.parent_path().empty() ? fs::path(".") : target.parent_path());

  summary.lessons = index.lessons.size();
  summary.folders = index.folders.size();
  return summary;
}

}  // namespace vellora
