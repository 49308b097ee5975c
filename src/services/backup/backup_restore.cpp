#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "services/backup/backup_format.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_zip.h"
#include "services/document/canonical_json.h"
#include "services/document/lesson_document.h"
#include "services/document/sha256.h"
#include "services/index_db/folders.h"
#include "services/index_db/lessons.h"
#include "util/json_fields.h"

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

struct PackageAsset {
  std::uint64_t index;
  std::string ext;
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

}  // namespace

nlohmann::ordered_json backup_restore_summary_json(const BackupRestoreSummary& summary) {
  using S = BackupRestoreSummary;
  static constexpr auto fields = json_fields(
      json_field("lessonsRestored", &S::lessons_restored), json_field("lessonsRenamed", &S::lessons_renamed),
      json_field("foldersRestored", &S::folders_restored), json_field("assetsRestored", &S::assets_restored));
  return write_json_fields(summary, fields);
}

Result<BackupRestoreSummary> BackupService::restore_backup(IndexDb& db, const fs::path& package, std::int64_t now) {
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
  std::unordered_set<std::string> verified;
  std::optional<BackupIndex> index;
  std::vector<std::pair<std::string, std::uint64_t>> lessons;  // id, entry index
  std::map<std::string, std::vector<PackageAsset>> assets;
  for (const auto& entry : entries) {
    if (std::holds_alternative<ManifestEntryKind>(entry.kind)) continue;
    auto want = expected.find(entry.name);
    if (want == expected.end()) return fail(corrupt("Tệp trong gói không có trong manifest"));
    Sha256Stream sha;
    if (auto st = zip.stream(entry.index, limits_.entry_max_bytes, entry_too_large,
                             [&](std::string_view piece) { sha.update(piece); });
        !st)
      return fail(st.error());
    if (sha.hex_digest() != want->second) return fail(corrupt("Gói sao lưu bị sửa hoặc hỏng (SHA-256 không khớp)"));
    verified.insert(entry.name);
    if (std::holds_alternative<IndexEntryKind>(entry.kind)) {
      auto text = zip.read(entry.index, limits_.document_max_bytes, entry_too_large);
      if (!text) return fail(text.error());
      auto parsed = read_backup_index(*text);
      if (!parsed) return fail(corrupt("index.json hỏng"));
      index = std::move(*parsed);
    } else if (const auto* lesson = std::get_if<LessonJsonEntryKind>(&entry.kind)) {
      auto text = zip.read(entry.index, limits_.document_max_bytes, entry_too_large);
      if (!text) return fail(text.error());
      LessonScan scan;
      if (!scan_lesson_text(*text, scan)) return fail(corrupt("Sổ trong gói hỏng"));
      if (auto st = scan.validate_v2(); !st) return fail(st.error());
      if (scan.id() != lesson->id) return fail(corrupt("Mã sổ trong gói không khớp đường dẫn"));
      lessons.emplace_back(lesson->id, entry.index);
    } else if (const auto* asset = std::get_if<LessonAssetEntryKind>(&entry.kind)) {
      if (asset->hash != want->second) return fail(corrupt("Tên tài nguyên không khớp nội dung"));
      assets[asset->id].push_back({entry.index, asset->ext});
    }
  }
  for (const auto& [path, sha] : expected) {
    if (!verified.contains(path)) return fail(corrupt("Gói sao lưu thiếu tệp so với manifest"));
  }
  if (!index) return fail(corrupt("Gói sao lưu thiếu index.json"));

  // Nothing is written before this point.
  BackupRestoreSummary summary;
  auto live_folder_ids = [&]() -> Result<std::set<std::string>> {
    auto folders = index_list_folders(db);
    if (!folders) return fail(folders.error());
    std::set<std::string> ids;
    for (const auto& f : *folders) ids.insert(f.id);
    return ids;
  };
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
    ++summary.folders_restored;
  }
  live = live_folder_ids();
  if (!live) return fail(live.error());

  auto is_free = [&](const std::string& id) -> Result<bool> {
    auto row = index_get_lesson(db, id);
    if (!row) return fail(row.error());
    if (*row) return false;
    auto dir = lesson_file_path(data_dir_, id);
    if (!dir) return fail(dir.error());
    std::error_code ec;
    return !fs::exists(fs::symlink_status(*dir, ec));
  };

  std::unordered_map<std::string, const LessonMeta*> rows;
  for (const auto& m : index->lessons) rows.emplace(m.id, &m);  // the first row of an id counts

  for (const auto& [id, entry_index] : lessons) {
    auto text = zip.read(entry_index, limits_.document_max_bytes, entry_too_large);
    if (!text) return fail(text.error());

    std::string target = id;
    auto free = is_free(target);
    if (!free) return fail(free.error());
    if (!*free) {
      for (std::uint64_t n = 1;; ++n) {
        target = id.substr(0, kRenamedIdPrefix) + "_r" + std::to_string(n);
        free = is_free(target);
        if (!free) return fail(free.error());
        if (*free) break;
      }
      ++summary.lessons_renamed;
    }
    auto dir = lesson_file_path(data_dir_, target);
    if (!dir) return fail(dir.error());

    for (const auto& asset : assets[id]) {
      auto bytes = zip.read(asset.index, limits_.entry_max_bytes, entry_too_large);
      if (!bytes) return fail(bytes.error());
      auto stored = assets_.put(*dir, *bytes, asset.ext);
      if (!stored) return fail(stored.error());
      ++summary.assets_restored;
    }

    CanonicalJsonWriter canonical(text->size());
    IdReplacer replace(canonical, target);
    if (!parse_json_events(*text, replace, NumberValues::Exact)) return fail(error_from_json(std::size_t{1}));
    text = {};
    std::string document = canonical.take();
    auto saved = lessons_.save_scanned(target, document);
    if (!saved) return fail(saved.error());

    std::optional<std::string> folder_id;
    auto found = rows.find(id);
    const LessonMeta* row = found == rows.end() ? nullptr : found->second;
    if (row && row->folder_id && live->contains(*row->folder_id)) folder_id = row->folder_id;
    LessonMeta meta = lesson_meta_from_scan(saved->scan, target, folder_id, saved->checksum_sha256,
                                            lesson_assets_size(*dir), std::nullopt, now);
    if (row) {
      meta.is_pinned = row->is_pinned;
      meta.created_at_ms = row->created_at_ms;
    }
    if (auto st = index_upsert_lesson(db, meta, saved->scan.search_text()); !st) return fail(st.error());
    ++summary.lessons_restored;
  }
  return summary;
}

}  // namespace vellora
