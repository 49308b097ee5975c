/*
 * Defines the names and JSON texts of a backup package without touching the archive itself. Entry
 * names are built by two small helpers and judged by one classifier, which turns an accepted name
 * into a typed kind carrying its id, hash and extension. Manifest and index are written as
 * indented JSON and read back field by field, stopping at the first failure with a plain reason
 * text. Reading a manifest does not accept it: the caller passes the result to the format and
 * version check before relying on it. The functions share no mutable state.
 */
#include "services/backup/backup_format.h"

#include "services/assets/asset_store.h"
#include "services/document/ids.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace vellora {

namespace {

constexpr std::string_view kBadPath = "Gói sao lưu chứa đường dẫn không hợp lệ";
// Bounds how much of a refused name is copied into the error detail, since a package may hold
// names of great length.
constexpr std::size_t kEntryDetailChars = 60;

// Empty pieces are kept, so the piece count is the slash count plus one: "lessons//lesson.json"
// gives "lessons", "" and "lesson.json", and an empty name gives one empty piece. The pieces are
// views into `name` and must not outlive it.
std::vector<std::string_view> split_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(name.substr(start));
      return pieces;
    }
    pieces.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
}

// nlohmann throws from dump when a string is not valid UTF-8; the catch turns that into a Result
// so no exception leaves the serializers.
Result<std::string> dump_indented(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception&) {
    return fail(error_from_json(std::size_t{0}));
  }
}

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// The pointer leads into `object` and lasts only as long as it does. Null means the key is absent;
// a key holding JSON null gives a real pointer and is then refused by the caller's type check.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::expected<nlohmann::json, std::string> parse_record(std::string_view text) {
  auto parsed = read_json(text, DuplicateKeys::Refuse);
  if (!parsed) return std::unexpected(parsed.error().reason);
  return std::move(*parsed);
}

// Checks presence and type only. The restore looks up names it has already classified, so a listed
// path that matches no entry ends as a missing file there.
std::expected<ManifestFile, std::string> read_manifest_file(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected struct ManifestFile"));
  ManifestFile file;
  auto path = member(value, "path");
  if (!path) return std::unexpected(missing("path"));
  if (!path->is_string()) return std::unexpected(std::string("`path` is not a string"));
  auto sha = member(value, "sha256");
  if (!sha) return std::unexpected(missing("sha256"));
  if (!sha->is_string()) return std::unexpected(std::string("`sha256` is not a string"));
  auto bytes = member(value, "bytes");
  if (!bytes) return std::unexpected(missing("bytes"));
  // nlohmann holds a negative number as signed and 5.0 as a float, so both are refused here,
  // before the conversion to uint64 could change them.
  if (!bytes->is_number_unsigned()) return std::unexpected(std::string("`bytes` is not an unsigned integer"));
  file.path = path->get<std::string>();
  file.sha256 = sha->get<std::string>();
  file.bytes = bytes->get<std::uint64_t>();
  return file;
}

}  // namespace

AppError backup_path_error() { return app_error_input(std::string(kBadPath)); }

// Refusals on the raw text come first, then the two fixed names, then the lesson shapes by piece
// count. What matches none of them is refused, so a new kind of entry needs its own branch here.
Result<BackupEntryKind> classify_entry_path(std::string_view name) {
  auto refuse = [&] {
    std::string_view head = code_point_prefix(name, kEntryDetailChars);
    return fail(with_detail_str(backup_path_error(), "entry", head));
  };
  if (name.find('\\') != std::string_view::npos) return refuse();
  if (name.starts_with('/')) return refuse();
  // Matches two dots anywhere, not just as a whole piece, so "a..b" is refused too.
  if (name.find("..") != std::string_view::npos) return refuse();
  if (name.find(':') != std::string_view::npos) return refuse();
  if (name == kIndexEntry) return IndexEntryKind{};
  if (name == kManifestEntry) return ManifestEntryKind{};
  auto pieces = split_pieces(name);
  // The size test must stay first: it is what makes the indexing after it valid.
  if (pieces.size() == 3 && pieces[0] == "lessons" && pieces[2] == "lesson.json") {
    if (!validate_id(pieces[1])) return refuse();
    return LessonJsonEntryKind{std::string(pieces[1])};
  }
  if (pieces.size() == 4 && pieces[0] == "lessons" && pieces[2] == "assets") {
    if (!validate_id(pieces[1])) return refuse();
    std::string_view file = pieces[3];
    // Splits at the first dot, so "ab.tar.gz" would give hash "ab" and extension "tar.gz", and
    // each half must pass its own check.
    std::size_t dot = file.find('.');
    if (dot == std::string_view::npos) return refuse();
    std::string_view hash = file.substr(0, dot), ext = file.substr(dot + 1);
    if (!asset_check_hash(hash) || !asset_check_ext(ext)) return refuse();
    // Copies are taken because the pieces point into the caller's `name`. The extension keeps its
    // spelling; the restore lowers its case when it stages the file.
    return LessonAssetEntryKind{std::string(pieces[1]), std::string(hash), std::string(ext)};
  }
  return refuse();
}

// Checks nothing itself. The shape must stay in step with the three-piece branch of
// classify_entry_path, or written packages would be refused on restore.
std::string lesson_json_entry_name(std::string_view lesson_id) {
  return "lessons/" + std::string(lesson_id) + "/lesson.json";
}

std::string lesson_asset_entry_name(std::string_view lesson_id, std::string_view file_name) {
  return "lessons/" + std::string(lesson_id) + "/assets/" + std::string(file_name);
}

Result<std::string> serialize_backup_manifest(const Manifest& manifest) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // fields in the text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["format"] = manifest.format;
  j["version"] = manifest.version;
  j["createdAtMs"] = manifest.created_at_ms;
  j["appVersion"] = manifest.app_version;
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : manifest.files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = f.path;
    entry["sha256"] = f.sha256;
    entry["bytes"] = f.bytes;
    files.push_back(std::move(entry));
  }
  j["files"] = std::move(files);
  return dump_indented(j);
}

Result<std::string> serialize_backup_index(const BackupIndex& index) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto folders = nlohmann::ordered_json::array();
  for (const auto& f : index.folders) folders.push_back(folder_json(f));
  auto lessons = nlohmann::ordered_json::array();
  for (const auto& m : index.lessons) lessons.push_back(lesson_meta_json(m));
  j["folders"] = std::move(folders);
  j["lessons"] = std::move(lessons);
  return dump_indented(j);
}

std::expected<Manifest, std::string> read_backup_manifest(std::string_view text) {
  auto parsed = parse_record(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& j = *parsed;
  if (!j.is_object()) return std::unexpected(std::string("expected struct Manifest"));
  Manifest m;
  auto format = member(j, "format");
  if (!format) return std::unexpected(missing("format"));
  if (!format->is_string()) return std::unexpected(std::string("`format` is not a string"));
  m.format = format->get<std::string>();
  auto version = member(j, "version");
  if (!version) return std::unexpected(missing("version"));
  // The range is tested on the 64-bit value before narrowing: 4294967295 passes, while 4294967296
  // would otherwise wrap to 0.
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected(std::string("`version` is not a u32"));
  m.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  auto created = member(j, "createdAtMs");
  if (!created) return std::unexpected(missing("createdAtMs"));
  auto created_ms = json_signed_integer(*created);
  if (!created_ms) return std::unexpected(std::string("`createdAtMs` is not an i64"));
  m.created_at_ms = *created_ms;
  auto app_version = member(j, "appVersion");
  if (!app_version) return std::unexpected(missing("appVersion"));
  if (!app_version->is_string()) return std::unexpected(std::string("`appVersion` is not a string"));
  m.app_version = app_version->get<std::string>();
  auto files = member(j, "files");
  if (!files) return std::unexpected(missing("files"));
  if (!files->is_array()) return std::unexpected(std::string("`files` is not an array"));
  m.files.reserve(files->size());
  for (const auto& f : *files) {
    auto file = read_manifest_file(f);
    if (!file) return std::unexpected(file.error());
    m.files.push_back(std::move(*file));
  }
  return m;
}

// Rows keep their order and repeated ids are not refused here; the restore lets the first row of
// an id count.
std::expected<BackupIndex, std::string> read_backup_index(std::string_view text) {
  auto parsed = parse_record(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& j = *parsed;
  if (!j.is_object()) return std::unexpected(std::string("expected struct BackupIndex"));
  BackupIndex index;
  auto folders = member(j, "folders");
  if (!folders) return std::unexpected(missing("folders"));
  if (!folders->is_array()) return std::unexpected(std::string("`folders` is not an array"));
  auto lessons = member(j, "lessons");
  if (!lessons) return std::unexpected(missing("lessons"));
  if (!lessons->is_array()) return std::unexpected(std::string("`lessons` is not an array"));
  // Both arrays have been checked by now, so a missing `lessons` is reported ahead of a bad folder
  // row.
  for (const auto& f : *folders) {
    auto folder = read_folder(f);
    if (!folder) return std::unexpected(folder.error());
    index.folders.push_back(std::move(*folder));
  }
  for (const auto& l : *lessons) {
    auto lesson = read_lesson_meta(l);
    if (!lesson) return std::unexpected(lesson.error());
    index.lessons.push_back(std::move(*lesson));
  }
  return index;
}

// Format is judged before version, because a version number means nothing in a file of another
// format.
Status check_backup_format(const Manifest& manifest) {
  if (manifest.format != kBackupFormat) return fail(app_error_input("Tệp không phải gói sao lưu Vellora"));
  // Only newer versions are refused: with kBackupVersion at 1, a manifest saying 2 fails and one
  // saying 1 passes.
  if (manifest.version > kBackupVersion)
    return fail(app_error_new(ErrorCode::Version, "Gói sao lưu từ phiên bản mới hơn"));
  return {};
}

}  // namespace vellora
