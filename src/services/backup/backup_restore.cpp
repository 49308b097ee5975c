#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "services/backup/backup_format.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_zip.h"
#include "services/document/canonical_json.h"
#include "services/document/ids.h"
#include "services/document/lesson_document.h"
#include "services/document/lesson_reader.h"
#include "services/document/sha256.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "util/atomic_file.h"
#include "util/json_fields.h"
#include "util/read_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::size_t kRenamedIdPrefix = 110;

AppError corrupt(std::string message) { return app_error_corrupt(std::move(message)); }
AppError too_large(std::string message) { return app_error_new(ErrorCode::TooLarge, std::move(message)); }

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

// Forwards a lesson document to the canonical writer with its top-level
// "id" replaced.
class IdReplacer final : public JsonSink {
 public:
  IdReplacer(JsonSink& out, std::string_view id) : out_(out), id_(id) {}
  void null_value() override { value(), out_.null_value(); }
  void boolean(bool v) override { value(), out_.boolean(v); }
  void unsigned_integer(std::uint64_t v) override { value(), out_.unsigned_integer(v); }
  void negative_integer(std::int64_t v) override { value(), out_.negative_integer(v); }
  void floating(double v) override { value(), out_.floating(v); }
  void floating_text(double v, std::string_view t) override { value(), out_.floating_text(v, t); }
  void string(std::string_view v) override { out_.string(value() ? std::string_view(id_) : v); }
  void key(std::string_view name) override {
    id_key_ = depth_ == 1 && name == "id";
    out_.key(name);
  }
  void start_object() override { value(), ++depth_, out_.start_object(); }
  void end_object() override { --depth_, out_.end_object(); }
  void start_array() override { value(), ++depth_, out_.start_array(); }
  void end_array() override { --depth_, out_.end_array(); }

 private:
  // Whether the value now starting is the top-level "id".
  bool value() { return std::exchange(id_key_, false); }
  JsonSink& out_;
  std::string_view id_;
  int depth_ = 0;
  bool id_key_ = false;
};

// Where a restore writes before any of it is part of the library, inside
// "lessons" so that every move into place is a rename on one file system;
// no lesson id holds a ".". While the package is read, a lesson's files go
// to "package/<id in the package>"; once every check has passed, each
// lesson folder moves to "ready/<id in the library>", and only after the
// rows are committed to "lessons/<id in the library>".
struct StagingPaths {
  explicit StagingPaths(const fs::path& data_dir)
      : lessons(data_dir / "lessons"), root(lessons / ".restore"), package(root / "package"), ready(root / "ready") {}
  fs::path lessons, root, package, ready;
};

// The staged files of one restore. Unless the restore commits, they go when
// it ends, with the empty folders that held the lessons' places and a
// "lessons" folder that the restore created.
class Staging {
 public:
  explicit Staging(const fs::path& data_dir) : paths_(data_dir) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!committed_) discard();
  }

  Status create() {
    std::error_code ec;
    created_lessons_ = !fs::exists(fs::symlink_status(paths_.lessons, ec));
    fs::create_directories(paths_.package, ec);
    if (!ec) fs::create_directories(paths_.ready, ec);
    if (ec) return fail(error_from_io(ec));
    return {};
  }
  const StagingPaths& paths() const { return paths_; }

  // Holds the lesson's place in "lessons" with an empty folder, so that the
  // move after the commit replaces a name instead of adding one (which can
  // fail on a full disk).
  Status hold_place(const std::string& id) {
    fs::path place = paths_.lessons / id;
    if (::mkdir(place.c_str(), 0777) != 0) return fail(error_from_errno(errno));
    places_.push_back(std::move(place));
    return {};
  }
  // From here on the rows name the staged lessons: what is staged is the
  // library's, and start-up finishes the moves should the process stop.
  void mark_committed() { committed_ = true; }
  // The restore is undone after its commit: nothing staged is kept.
  void mark_undone() { committed_ = false; }
  void discard() {
    for (const auto& place : places_) ::rmdir(place.c_str());  // only while empty
    std::error_code ec;
    fs::remove_all(paths_.root, ec);
    if (created_lessons_) ::rmdir(paths_.lessons.c_str());
  }

 private:
  StagingPaths paths_;
  std::vector<fs::path> places_;
  bool created_lessons_ = false;
  bool committed_ = false;
};

// One lesson of the package on its way into the library.
struct StagedLesson {
  std::string id;      // in the package
  std::string target;  // in the library
  std::string checksum;
  std::uint64_t assets = 0;
};

// Runs `work` in one transaction whose commit is flushed to the device
// before it returns, so that the files moved after it are never named by
// rows that a power cut could take back.
template <typename Work>
Status commit_durably(IndexDb& db, Work work) {
  if (auto st = db.exec("PRAGMA synchronous = FULL"); !st) return st;
  Status done = db.exec("BEGIN IMMEDIATE");
  if (done) {
    done = work();
    if (done) done = db.exec("COMMIT");
    if (!done) (void)db.exec("ROLLBACK");
  }
  (void)db.exec("PRAGMA synchronous = NORMAL");
  return done;
}

}  // namespace

nlohmann::ordered_json backup_restore_summary_json(const BackupRestoreSummary& summary) {
  using S = BackupRestoreSummary;
  static constexpr auto fields = json_fields(
      json_field("lessonsRestored", &S::lessons_restored), json_field("lessonsRenamed", &S::lessons_renamed),
      json_field("foldersRestored", &S::folders_restored), json_field("assetsRestored", &S::assets_restored));
  return write_json_fields(summary, fields);
}

Result<BackupRestoreSummary> BackupService::restore_backup(IndexDb& db, const fs::path& package, std::int64_t now) {
  // A restore cut off before has to be finished or undone before another
  // one can use the staging folder.
  if (auto st = finish_interrupted_restore(db); !st) return fail(st.error());
  const AppError entry_too_large = too_large("Tệp trong gói sao lưu quá lớn");
  auto opened = BackupZipReader::open(package);
  if (!opened) return fail(opened.error());
  const BackupZipReader& zip = *opened;
  std::uint64_t count = zip.entry_count();
  if (count > limits_.max_entries) return fail(too_large("Gói sao lưu có quá nhiều tệp"));

  // Survey: names and declared sizes only; no content is read.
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
    if (header->size > limits_.max_total_bytes - total) return fail(too_large("Gói sao lưu vượt 2 GB khi giải nén"));
    total += header->size;
    if (!names.insert(name).second) return fail(error_from_zip_archive());
    entries.push_back({i, name, std::move(*kind)});
  }

  // Manifest.
  auto manifest_entry = std::find_if(entries.begin(), entries.end(), [](const SurveyedEntry& e) {
    return std::holds_alternative<ManifestEntryKind>(e.kind);
  });
  if (manifest_entry == entries.end()) return fail(error_from_zip_archive());
  auto manifest_text = zip.read(manifest_entry->index, limits_.manifest_max_bytes, entry_too_large);
  if (!manifest_text) return fail(manifest_text.error());
  auto manifest = read_backup_manifest(*manifest_text);
  if (!manifest) return fail(corrupt("manifest.json hỏng"));
  manifest_text = {};
  if (auto st = check_backup_format(*manifest); !st) return fail(st.error());
  std::unordered_map<std::string, std::string> expected;
  for (auto& file : manifest->files) {
    if (!expected.emplace(std::move(file.path), std::move(file.sha256)).second)
      return fail(corrupt("manifest.json hỏng"));
  }

  // Verification: every entry against the manifest, every document read.
  // Each entry is read once: lesson documents and assets are staged as they
  // are checked, where nothing of them is part of the library yet.
  Staging staging(data_dir_);
  if (auto st = staging.create(); !st) return fail(st.error());
  const StagingPaths& paths = staging.paths();
  std::unordered_set<std::string> taken;  // library ids given out by this restore
  auto is_free = [&](const std::string& id) -> Result<bool> {
    if (taken.contains(id)) return false;
    auto row = index_get_lesson(db, id);
    if (!row) return fail(row.error());
    if (*row) return false;
    auto dir = lesson_file_path(data_dir_, id);
    if (!dir) return fail(dir.error());
    std::error_code ec;
    return !fs::exists(fs::symlink_status(*dir, ec));
  };

  BackupRestoreSummary summary;
  std::unordered_set<std::string> verified;
  std::optional<BackupIndex> index;
  std::vector<StagedLesson> lessons;
  std::unordered_map<std::string, std::uint64_t> asset_counts;  // by id in the package
  for (const auto& entry : entries) {
    if (std::holds_alternative<ManifestEntryKind>(entry.kind)) continue;
    auto want = expected.find(entry.name);
    if (want == expected.end()) return fail(corrupt("Tệp trong gói không có trong manifest"));
    const auto* asset = std::get_if<LessonAssetEntryKind>(&entry.kind);

    // Documents are kept in memory up to their cap; assets go to their file.
    const bool document = !asset;
    std::string text;
    bool over_cap = false;
    std::optional<FileWriter> file;
    Status written;
    if (document) {
      auto header = zip.entry(entry.index);
      if (!header) return fail(header.error());
      reserve_large(text, static_cast<std::size_t>(std::min(header->size, limits_.document_max_bytes)));
    } else {
      auto target = asset_file_path(paths.package / asset->id, asset->hash, lower_ascii(asset->ext));
      if (!target) return fail(target.error());
      std::error_code ec;
      fs::create_directories(target->parent_path(), ec);
      if (ec) return fail(error_from_io(ec));
      auto created = FileWriter::create(*target);
      // The same content under an extension spelled in other capitals is
      // one file, stored once.
      if (created) {
        file.emplace(std::move(*created));
      } else if (!is_regular_file_at(*target)) {
        return fail(created.error());
      }
    }
    Sha256Stream sha;
    if (auto st = zip.stream(entry.index, limits_.entry_max_bytes, entry_too_large,
                             [&](std::string_view piece) {
                               sha.update(piece);
                               if (document) {
                                 over_cap = over_cap || piece.size() > limits_.document_max_bytes - text.size();
                                 if (!over_cap) text.append(piece);
                               } else if (file && written) {
                                 written = file->write(piece);
                               }
                             });
        !st)
      return fail(st.error());
    if (sha.hex_digest() != want->second) return fail(corrupt("Gói sao lưu bị sửa hoặc hỏng (SHA-256 không khớp)"));
    if (!written) return fail(written.error());
    if (file) {
      if (auto st = file->close(); !st) return fail(st.error());
    }
    verified.insert(entry.name);
    if (document && over_cap) return fail(entry_too_large);

    if (std::holds_alternative<IndexEntryKind>(entry.kind)) {
      auto parsed = read_backup_index(text);
      if (!parsed) return fail(corrupt("index.json hỏng"));
      index = std::move(*parsed);
    } else if (const auto* lesson = std::get_if<LessonJsonEntryKind>(&entry.kind)) {
      std::string target = lesson->id;
      auto free = is_free(target);
      if (!free) return fail(free.error());
      bool renamed = !*free;
      for (std::uint64_t n = 1; !*free; ++n) {
        target = lesson->id.substr(0, kRenamedIdPrefix) + "_r" + std::to_string(n);
        free = is_free(target);
        if (!free) return fail(free.error());
      }
      // One reading checks the document and writes it in the stored form:
      // compact, members in name order, the library's id in "id".
      LessonScan scan;
      CanonicalJsonWriter canonical(text.size());
      IdReplacer replace(canonical, target);
      TeeSink both(replace, scan);
      if (!parse_json_events(text, both, NumberValues::Exact)) {
        LessonScan plain;
        if (!scan_lesson_text(text, plain)) return fail(corrupt("Sổ trong gói hỏng"));
        return fail(error_from_json(std::size_t{1}));
      }
      if (auto st = scan.validate_v2(); !st) return fail(st.error());
      if (scan.id() != lesson->id) return fail(corrupt("Mã sổ trong gói không khớp đường dẫn"));
      text = {};
      auto staged = lessons_.stage_new(paths.package / lesson->id, target, canonical.take());
      if (!staged) return fail(staged.error());
      taken.insert(target);
      if (renamed) ++summary.lessons_renamed;
      lessons.push_back({lesson->id, std::move(target), std::move(staged->checksum_sha256)});
    } else if (asset) {
      if (asset->hash != want->second) return fail(corrupt("Tên tài nguyên không khớp nội dung"));
      ++asset_counts[asset->id];
    }
  }
  for (const auto& [path, sha] : expected) {
    if (!verified.contains(path)) return fail(corrupt("Gói sao lưu thiếu tệp so với manifest"));
  }
  if (!index) return fail(corrupt("Gói sao lưu thiếu index.json"));

  // Every lesson folder under its library id, every place held; assets of
  // no lesson in the package are dropped. Then one flush for all of it.
  for (auto& lesson : lessons) {
    fs::path staged = paths.ready / lesson.target;
    if (::rename((paths.package / lesson.id).c_str(), staged.c_str()) != 0) return fail(error_from_errno(errno));
    if (auto st = staging.hold_place(lesson.target); !st) return fail(st.error());
    lesson.assets = asset_counts[lesson.id];
  }
  {
    std::error_code ec;
    fs::remove_all(paths.package, ec);
  }
  if (auto st = probe(RestoreStep::Staged, ""); !st) return fail(st.error());
  if (!lessons.empty()) {
    if (auto st = sync_file_system(paths.ready); !st) return fail(st.error());
  }

  // The folders and every lesson's row, in one transaction.
  std::vector<std::string> created_folders;
  auto live_folder_ids = [&]() -> Result<std::set<std::string>> {
    auto folders = index_list_folders(db);
    if (!folders) return fail(folders.error());
    std::set<std::string> ids;
    for (const auto& f : *folders) ids.insert(f.id);
    return ids;
  };
  std::unordered_map<std::string, const LessonMeta*> rows;
  for (const auto& m : index->lessons) rows.emplace(m.id, &m);  // the first row of an id counts
  auto write_rows = [&]() -> Status {
    auto live = live_folder_ids();
    if (!live) return fail(live.error());
    std::stable_sort(index->folders.begin(), index->folders.end(),
                     [](const Folder& a, const Folder& b) { return a.depth < b.depth; });
    for (const auto& folder : index->folders) {
      if (live->contains(folder.id)) continue;
      std::optional<std::string_view> parent;
      if (folder.parent_id) parent = *folder.parent_id;
      auto created = index_create_folder(db, folder.id, parent, folder.name, now);
      if (!created) return fail(created.error());
      created_folders.push_back(folder.id);
    }
    live = live_folder_ids();
    if (!live) return fail(live.error());
    for (const auto& lesson : lessons) {
      fs::path dir = paths.ready / lesson.target;
      // Read back from the staged file rather than kept from its check, so
      // that memory holds one document whatever the package's size.
      auto text = read_file(lesson_current_path(dir));
      if (!text) return fail(text.error());
      LessonScan scan;
      if (!scan_lesson_text(*text, scan)) return fail(error_from_json(std::size_t{1}));
      text = {};
      std::optional<std::string> folder_id;
      auto found = rows.find(lesson.id);
      const LessonMeta* row = found == rows.end() ? nullptr : found->second;
      if (row && row->folder_id && live->contains(*row->folder_id)) folder_id = row->folder_id;
      LessonMeta meta = lesson_meta_from_scan(scan, lesson.target, folder_id, lesson.checksum, lesson_assets_size(dir),
                                              std::nullopt, now);
      if (row) {
        meta.is_pinned = row->is_pinned;
        meta.created_at_ms = row->created_at_ms;
      }
      if (auto st = index_upsert_lesson(db, meta, scan.search_text()); !st) return st;
    }
    return {};
  };
  if (auto st = commit_durably(db, write_rows); !st) return fail(st.error());
  staging.mark_committed();
  summary.folders_restored = created_folders.size();

  // Into place. A move that fails takes the restore back out of the index;
  // should even that fail, start-up finishes the moves.
  std::vector<std::string> moved;
  Status in_place = probe(RestoreStep::Committed, "");
  for (std::size_t i = 0; in_place && i < lessons.size(); ++i) {
    const auto& lesson = lessons[i];
    fs::path place = paths.lessons / lesson.target;
    if (::rename((paths.ready / lesson.target).c_str(), place.c_str()) != 0) {
      in_place = fail(error_from_errno(errno));
      break;
    }
    moved.push_back(lesson.target);
    in_place = probe(RestoreStep::Moved, lesson.target);
  }
  if (!in_place) {
    auto undo = [&]() -> Status {
      for (const auto& lesson : lessons) {
        if (auto st = index_delete_lesson(db, lesson.target); !st) return st;
      }
      for (auto it = created_folders.rbegin(); it != created_folders.rend(); ++it) {
        if (auto st = index_delete_folder(db, *it); !st) return st;
      }
      return {};
    };
    if (commit_durably(db, undo)) {
      staging.mark_undone();
      for (const auto& id : moved) {
        std::error_code ec;
        fs::remove_all(paths.lessons / id, ec);
      }
    }
    return fail(in_place.error());
  }
  (void)sync_directory(paths.lessons);
  staging.discard();

  for (const auto& lesson : lessons) {
    ++summary.lessons_restored;
    summary.assets_restored += lesson.assets;
  }
  return summary;
}

Status BackupService::finish_interrupted_restore(IndexDb& db) {
  StagingPaths paths(data_dir_);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(paths.root, ec))) return {};
  std::vector<std::string> ready;
  for (fs::directory_iterator it(paths.ready, ec), end; !ec && it != end; it.increment(ec)) {
    ready.push_back(it->path().filename().string());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(error_from_io(ec));
  bool moved = false;
  for (const auto& id : ready) {
    if (!is_valid_utf8(id) || !validate_id(id)) continue;
    fs::path place = paths.lessons / id;
    auto row = index_get_lesson(db, id);
    if (!row) return fail(row.error());
    if (*row) {
      // The rows were committed: the lesson is the library's, and its place
      // is still held by an empty folder (or free).
      if (::rename((paths.ready / id).c_str(), place.c_str()) != 0) return fail(error_from_errno(errno));
      moved = true;
    } else {
      ::rmdir(place.c_str());  // the place the restore held, only while empty
    }
  }
  if (moved) (void)sync_directory(paths.lessons);
  fs::remove_all(paths.root, ec);
  if (ec) return fail(error_from_io(ec));
  return {};
}

void BackupService::set_restore_probe(RestoreProbe probe) { probe_ = std::move(probe); }

Status BackupService::probe(RestoreStep step, std::string_view id) const {
  if (probe_) return probe_(step, id);
  return {};
}

}  // namespace vellora
