#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "services/backup/backup_format.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_zip.h"
#include "services/backup/restore_staging.h"
#include "services/document/sha256.h"
#include "services/files/picture_check.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "util/atomic_file.h"
#include "util/json_fields.h"
#include "util/read_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::string_view kEntryTooLarge = "Tệp trong gói sao lưu quá lớn";

AppError corrupt(std::string message) { return app_error_corrupt(std::move(message)); }
AppError too_large(std::string_view message) { return app_error_new(ErrorCode::TooLarge, std::string(message)); }

// A path another unpacker would resolve inside the package: no root, no
// drive, and no ".." that climbs above the top.
bool is_safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with('/') || name.starts_with('\\')) return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

struct SurveyedEntry {
  std::uint64_t index;
  std::string name;
  BackupEntryKind kind;
};

// Names and declared sizes only; no content is read.
Result<std::vector<SurveyedEntry>> survey_package(const BackupZipReader& zip, const BackupLimits& limits) {
  std::uint64_t count = zip.entry_count();
  if (count > limits.max_entries) return fail(too_large("Gói sao lưu có quá nhiều tệp"));
  std::vector<SurveyedEntry> entries;
  std::unordered_set<std::string> names;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto header = zip.entry(i);
    if (!header) return fail(header.error());
    const std::string& name = header->name;
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    if (!is_safe_relative_path(name)) return fail(backup_path_error());
    auto kind = classify_entry_path(name);
    if (!kind) return fail(kind.error());
    if (header->size > limits.max_total_bytes - total) return fail(too_large("Gói sao lưu vượt 2 GB khi giải nén"));
    total += header->size;
    if (!names.insert(name).second) return fail(error_from_zip_archive());
    entries.push_back({i, name, std::move(*kind)});
  }
  return entries;
}

// The SHA-256 the manifest gives each entry it lists, by name.
using ExpectedHashes = std::unordered_map<std::string, std::string>;

Result<ExpectedHashes> read_manifest(const BackupZipReader& zip, const std::vector<SurveyedEntry>& entries,
                                     const BackupLimits& limits) {
  auto entry = std::find_if(entries.begin(), entries.end(),
                            [](const SurveyedEntry& e) { return std::holds_alternative<ManifestEntryKind>(e.kind); });
  if (entry == entries.end()) return fail(error_from_zip_archive());
  auto text = zip.read(entry->index, limits.manifest_max_bytes, too_large(kEntryTooLarge));
  if (!text) return fail(text.error());
  auto manifest = read_backup_manifest(*text);
  if (!manifest) return fail(corrupt("manifest.json hỏng"));
  text = {};
  if (auto st = check_backup_format(*manifest); !st) return fail(st.error());
  ExpectedHashes expected;
  for (auto& file : manifest->files) {
    if (!expected.emplace(std::move(file.path), std::move(file.sha256)).second) {
      return fail(corrupt("manifest.json hỏng"));
    }
  }
  return expected;
}

// One lesson of the package on its way into the library, with what its row
// takes from the document: its text is read once, when it is staged, and
// not kept, so that memory holds one document whatever the package's size.
struct StagedLesson {
  std::string id;           // in the package
  std::string target;       // in the library
  LessonMeta row;           // its place, pin and creation time come at the commit
  std::string search_text;  // as much as the index keeps
  std::uint64_t assets = 0;
};

// One restore once its package is surveyed, step by step: every entry
// verified and staged, the staged lessons made ready under their library
// ids, the rows committed, the lessons moved into place, and, should a move
// fail, the rows taken back out.
class PackageRestore {
 public:
  PackageRestore(IndexDb& db, const BackupZipReader& zip, const fs::path& data_dir, const LessonStore& lessons,
                 RestoreStaging& staging, const BackupLimits& limits, BackupService::RestoreProbe probe,
                 std::int64_t now)
      : db_(db),
        zip_(zip),
        data_dir_(data_dir),
        lessons_(lessons),
        staging_(staging),
        limits_(limits),
        probe_(std::move(probe)),
        now_(now) {}

  // Every entry against the manifest, every document read. Each entry is
  // read once: lesson documents and assets are staged as they are checked,
  // where nothing of them is part of the library yet.
  Status verify_and_stage(const std::vector<SurveyedEntry>& entries, const ExpectedHashes& expected) {
    std::unordered_set<std::string> verified;
    for (const auto& entry : entries) {
      if (std::holds_alternative<ManifestEntryKind>(entry.kind)) continue;
      auto want = expected.find(entry.name);
      if (want == expected.end()) return fail(corrupt("Tệp trong gói không có trong manifest"));
      if (const auto* asset = std::get_if<LessonAssetEntryKind>(&entry.kind)) {
        if (auto st = stage_asset(entry.index, *asset, want->second); !st) return st;
      } else {
        auto text = read_document(entry.index, want->second);
        if (!text) return fail(text.error());
        if (const auto* lesson = std::get_if<LessonJsonEntryKind>(&entry.kind)) {
          if (auto st = stage_lesson(lesson->id, std::move(*text)); !st) return st;
        } else {
          auto parsed = read_backup_index(*text);
          if (!parsed) return fail(corrupt("index.json hỏng"));
          index_ = std::move(*parsed);
        }
      }
      verified.insert(entry.name);
    }
    for (const auto& [path, sha] : expected) {
      if (!verified.contains(path)) return fail(corrupt("Gói sao lưu thiếu tệp so với manifest"));
    }
    if (!index_) return fail(corrupt("Gói sao lưu thiếu index.json"));
    // A restore that would bring back no lesson at all says why instead.
    if (staged_.empty() && first_refusal_) return fail(*first_refusal_);
    name_skipped();
    return {};
  }

  // Every lesson folder under its library id, every place held; assets of
  // no lesson in the package are dropped. Then one flush for all of it.
  Status place() {
    for (auto& lesson : staged_) {
      if (auto st = staging_.make_ready(lesson.id, lesson.target); !st) return st;
      if (auto st = staging_.hold_place(lesson.target); !st) return st;
      lesson.assets = asset_counts_[lesson.id];
    }
    staging_.drop_unclaimed();
    if (auto st = probe(BackupService::RestoreStep::Staged, ""); !st) return st;
    if (staged_.empty()) return {};
    return sync_file_system(staging_.ready_root());
  }

  // The folders and every lesson's row, in one transaction.
  Status commit() {
    if (auto st = durable_transaction(db_, [&] { return write_rows(); }); !st) return st;
    staging_.mark_committed();
    summary_.folders_restored = created_folders_.size();
    return {};
  }

  // Into place, each lesson folder onto the empty one that held its name.
  Status move_into_place() {
    Status in_place = probe(BackupService::RestoreStep::Committed, "");
    for (std::size_t i = 0; in_place && i < staged_.size(); ++i) {
      const auto& lesson = staged_[i];
      if (auto st = staging_.move_into_place(lesson.target); !st) return st;
      moved_.push_back(lesson.target);
      in_place = probe(BackupService::RestoreStep::Moved, lesson.target);
    }
    if (!in_place) return in_place;
    (void)sync_directory(staging_.lessons());
    staging_.discard();
    return {};
  }

  // Takes the restore back out of the index after a failed move; should
  // even that fail, start-up finishes the moves.
  void undo() {
    auto remove_rows = [&]() -> Status {
      for (const auto& lesson : staged_) {
        if (auto st = index_delete_lesson(db_, lesson.target); !st) return st;
      }
      for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
        if (auto st = index_delete_folder(db_, *it); !st) return st;
      }
      return {};
    };
    if (!durable_transaction(db_, remove_rows)) return;
    staging_.mark_undone();
    for (const auto& id : moved_) {
      std::error_code ec;
      fs::remove_all(staging_.place(id), ec);
    }
  }

  BackupRestoreSummary summary() const {
    BackupRestoreSummary out = summary_;
    out.skipped = skipped_;
    for (const auto& lesson : staged_) {
      ++out.lessons_restored;
      out.assets_restored += lesson.assets;
    }
    return out;
  }

 private:
  Status probe(BackupService::RestoreStep step, std::string_view id) const {
    return probe_ ? probe_(step, id) : Status{};
  }

  // Streams an entry through `sink` and checks its bytes against the
  // manifest's hash.
  Status read_checked(std::uint64_t index, const std::string& want,
                      const std::function<void(std::string_view)>& sink) const {
    Sha256Stream sha;
    if (auto st = zip_.stream(index, limits_.entry_max_bytes, too_large(kEntryTooLarge),
                              [&](std::string_view piece) {
                                sha.update(piece);
                                sink(piece);
                              });
        !st)
      return st;
    if (sha.hex_digest() != want) return fail(corrupt("Gói sao lưu bị sửa hoặc hỏng (SHA-256 không khớp)"));
    return {};
  }

  // A document is kept in memory up to its cap.
  Result<std::string> read_document(std::uint64_t index, const std::string& want) const {
    auto header = zip_.entry(index);
    if (!header) return fail(header.error());
    std::string text;
    reserve_large(text, static_cast<std::size_t>(std::min(header->size, limits_.document_max_bytes)));
    bool over_cap = false;
    if (auto st = read_checked(index, want,
                               [&](std::string_view piece) {
                                 over_cap = over_cap || piece.size() > limits_.document_max_bytes - text.size();
                                 if (!over_cap) text.append(piece);
                               });
        !st)
      return fail(st.error());
    if (over_cap) return fail(too_large(kEntryTooLarge));
    return text;
  }

  // An asset goes to its file under the package's id of its lesson. A
  // picture must pass the check every stored picture passes: one it refuses
  // (a package's picture swapped for one the page cannot draw) is left out,
  // counted, and the rest of the package comes in.
  Status stage_asset(std::uint64_t index, const LessonAssetEntryKind& asset, const std::string& want) {
    const std::string ext = lower_ascii(asset.ext);
    auto target = asset_file_path(staging_.package_dir(asset.id), asset.hash, ext);
    if (!target) return fail(target.error());
    std::error_code ec;
    fs::create_directories(target->parent_path(), ec);
    if (ec) return fail(error_from_io(ec));
    std::optional<FileWriter> file;
    auto created = FileWriter::create(*target);
    // The same content under an extension spelled in other capitals is
    // one file, stored once.
    if (created) {
      file.emplace(std::move(*created));
    } else if (!is_regular_file_at(*target)) {
      return fail(created.error());
    }
    // Held for its check; a copy already there passed it.
    const bool judged = file && is_stored_picture_extension(ext);
    std::string picture;
    Status written;
    if (auto st = read_checked(index, want,
                               [&](std::string_view piece) {
                                 if (file && written) written = file->write(piece);
                                 if (judged) picture.append(piece);
                               });
        !st)
      return st;
    if (!written) return written;
    if (file) {
      if (auto st = file->close(); !st) return st;
    }
    if (asset.hash != want) return fail(corrupt("Tên tài nguyên không khớp nội dung"));
    if (judged && !check_stored_picture(picture, ext)) {
      std::error_code ec;
      fs::remove(*target, ec);
      if (ec) return fail(error_from_io(ec));
      ++summary_.dropped_pictures;
      return {};
    }
    ++asset_counts_[asset.id];
    return {};
  }

  // One reading checks the document and writes it in the stored form,
  // with the library's id in "id"; the row keeps what it needs of it.
  Status stage_lesson(const std::string& id, std::string text) {
    auto target = free_lesson_id(id, [&](const std::string& candidate) -> Result<bool> {
      if (taken_.contains(candidate)) return false;
      return lesson_id_unused(db_, data_dir_, candidate);
    });
    if (!target) return fail(target.error());
    auto restaged = check_package_lesson(lessons_, text, id, *target);
    std::string().swap(text);
    // Its bytes are those the manifest names, so a refusal is of what an
    // earlier export packed (a lesson stored nested deeper than a save now
    // takes), not damage: nothing of the lesson is written, and the rest of
    // the package comes in.
    if (!restaged) {
      skipped_.push_back({id, {}, restaged.error().message});
      if (!first_refusal_) first_refusal_ = restaged.error();
      return {};
    }
    // check_package_lesson made stage_new's checks.
    auto checksum = lessons_.stage_checked(staging_.package_dir(id), restaged->text);
    if (!checksum) return fail(checksum.error());
    taken_.insert(*target);
    if (*target != id) ++summary_.lessons_renamed;
    const LessonScan& scan = restaged->scan;
    staged_.push_back({id, *target,
                       lesson_meta_from_scan(scan, *target, std::nullopt, std::move(*checksum), 0, std::nullopt, now_),
                       std::string(code_point_prefix(scan.search_text(), kSearchPreviewChars))});
    return {};
  }

  // The title the package's index gives each lesson left out, as the
  // teacher's library showed it; the first row of an id counts.
  void name_skipped() {
    if (skipped_.empty()) return;
    std::unordered_map<std::string_view, std::string_view> titles;
    for (const auto& m : index_->lessons) titles.emplace(m.id, m.title);
    for (auto& lesson : skipped_) {
      if (auto found = titles.find(lesson.id); found != titles.end()) lesson.title = found->second;
    }
  }

  Result<std::set<std::string>> live_folder_ids() const {
    auto folders = index_list_folders(db_);
    if (!folders) return fail(folders.error());
    std::set<std::string> ids;
    for (const auto& f : *folders) ids.insert(f.id);
    return ids;
  }

  Status write_rows() {
    auto live = live_folder_ids();
    if (!live) return fail(live.error());
    std::stable_sort(index_->folders.begin(), index_->folders.end(),
                     [](const Folder& a, const Folder& b) { return a.depth < b.depth; });
    for (const auto& folder : index_->folders) {
      if (live->contains(folder.id)) continue;
      std::optional<std::string_view> parent;
      if (folder.parent_id) parent = *folder.parent_id;
      auto created = index_create_folder(db_, folder.id, parent, folder.name, now_);
      if (!created) return fail(created.error());
      created_folders_.push_back(folder.id);
    }
    live = live_folder_ids();
    if (!live) return fail(live.error());
    std::unordered_map<std::string, const LessonMeta*> rows;
    for (const auto& m : index_->lessons) rows.emplace(m.id, &m);  // the first row of an id counts
    for (const auto& lesson : staged_) {
      LessonMeta meta = lesson.row;
      auto found = rows.find(lesson.id);
      const LessonMeta* row = found == rows.end() ? nullptr : found->second;
      if (row && row->folder_id && live->contains(*row->folder_id)) meta.folder_id = row->folder_id;
      if (row) {
        meta.is_pinned = row->is_pinned;
        meta.created_at_ms = row->created_at_ms;
      }
      meta.asset_bytes = static_cast<std::int64_t>(lesson_assets_size(staging_.ready_dir(lesson.target)));
      if (auto st = index_upsert_lesson(db_, meta, lesson.search_text); !st) return st;
    }
    return {};
  }

  IndexDb& db_;
  const BackupZipReader& zip_;
  const fs::path& data_dir_;
  const LessonStore& lessons_;
  RestoreStaging& staging_;
  const BackupLimits& limits_;
  const BackupService::RestoreProbe probe_;
  const std::int64_t now_;

  std::optional<BackupIndex> index_;
  std::vector<StagedLesson> staged_;
  std::vector<SkippedLesson> skipped_;
  std::optional<AppError> first_refusal_;
  std::unordered_set<std::string> taken_;                        // library ids given out by this restore
  std::unordered_map<std::string, std::uint64_t> asset_counts_;  // by id in the package
  std::vector<std::string> created_folders_;
  std::vector<std::string> moved_;
  BackupRestoreSummary summary_;
};

}  // namespace

nlohmann::ordered_json backup_restore_summary_json(const BackupRestoreSummary& summary) {
  using S = BackupRestoreSummary;
  static constexpr auto fields = json_fields(
      json_field("lessonsRestored", &S::lessons_restored), json_field("lessonsRenamed", &S::lessons_renamed),
      json_field("foldersRestored", &S::folders_restored), json_field("assetsRestored", &S::assets_restored),
      json_field("droppedPictures", &S::dropped_pictures),
      json_field("skippedLessons", &S::skipped, skipped_lessons_json));
  return write_json_fields(summary, fields);
}

Result<BackupRestoreSummary> BackupService::restore_backup(IndexDb& db, const fs::path& package, std::int64_t now,
                                                           std::vector<RestoreLeftover>* unfinished) {
  // What a restore cut off before left is finished or set aside first;
  // whatever cannot be is tried again at the next start. This restore
  // stages in a folder of its own, so it goes on either way.
  auto left = finish_interrupted_restore(db);
  if (unfinished) *unfinished = std::move(left);
  auto opened = BackupZipReader::open(package);
  if (!opened) return fail(opened.error());
  auto entries = survey_package(*opened, limits_);
  if (!entries) return fail(entries.error());
  auto expected = read_manifest(*opened, *entries, limits_);
  if (!expected) return fail(expected.error());

  RestoreStaging staging(data_dir_);
  if (auto st = staging.create(); !st) return fail(st.error());
  PackageRestore restore(
      db, *opened, data_dir_, lessons_, staging, limits_,
      [this](RestoreStep step, std::string_view id) { return probe(step, id); }, now);
  if (auto st = restore.verify_and_stage(*entries, *expected); !st) return fail(st.error());
  if (auto st = restore.place(); !st) return fail(st.error());
  if (auto st = restore.commit(); !st) return fail(st.error());
  if (auto st = restore.move_into_place(); !st) {
    restore.undo();
    return fail(st.error());
  }
  return restore.summary();
}

void BackupService::set_restore_probe(RestoreProbe probe) { probe_ = std::move(probe); }

Status BackupService::probe(RestoreStep step, std::string_view id) const {
  if (probe_) return probe_(step, id);
  return {};
}

}  // namespace vellora
