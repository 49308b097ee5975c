// The backup package: a ZIP archive holding every live lesson's document and
// asset files, "index.json" (the folder tree and the lessons' index rows)
// and, always last, "manifest.json", which names, sizes and hashes every
// other entry.
//
// Promises:
//  - `classify_entry_path` is the one judge of entry names, for the writer's
//    names as for a package's: an accepted name is built only of a checked
//    lesson id, a checked asset hash and extension, and fixed words, so no
//    accepted name can leave the lesson folders;
//  - the readers are strict (every key required, duplicates and fractions
//    refused, unknown keys skipped) and, as every reader of outside JSON,
//    refuse nesting deeper than `kJsonMaxDepth`;
//  - the writers produce the indented form with two spaces per level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/app_error.h"
#include "services/index_db/records.h"

namespace vellora {

inline constexpr std::string_view kBackupFormat = "vellorabackup";
inline constexpr std::uint32_t kBackupVersion = 1;
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kIndexEntry = "index.json";

struct ManifestFile {
  std::string path;
  std::string sha256;
  std::uint64_t bytes = 0;

  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string format;
  std::uint32_t version = 0;
  std::int64_t created_at_ms = 0;
  std::string app_version;
  std::vector<ManifestFile> files;

  bool operator==(const Manifest&) const = default;
};

struct BackupIndex {
  std::vector<Folder> folders;
  std::vector<LessonMeta> lessons;

  bool operator==(const BackupIndex&) const = default;
};

struct ManifestEntryKind {};
struct IndexEntryKind {};
struct LessonJsonEntryKind {
  std::string id;
};
struct LessonAssetEntryKind {
  std::string id;
  std::string hash;
  std::string ext;
};
using BackupEntryKind = std::variant<ManifestEntryKind, IndexEntryKind, LessonJsonEntryKind, LessonAssetEntryKind>;

// E_INPUT "Gói sao lưu chứa đường dẫn không hợp lệ" with the detail "entry".
Result<BackupEntryKind> classify_entry_path(std::string_view name);
AppError backup_path_error();

std::string lesson_json_entry_name(std::string_view lesson_id);
std::string lesson_asset_entry_name(std::string_view lesson_id, std::string_view file_name);

// The indented JSON texts; a writer failure (text that is not UTF-8) is
// error_from_json.
Result<std::string> serialize_backup_manifest(const Manifest& manifest);
Result<std::string> serialize_backup_index(const BackupIndex& index);

// The readers give the reason text of the first failure.
std::expected<Manifest, std::string> read_backup_manifest(std::string_view text);
std::expected<BackupIndex, std::string> read_backup_index(std::string_view text);

// Format and version acceptance of a read manifest.
Status check_backup_format(const Manifest& manifest);

}  // namespace vellora
