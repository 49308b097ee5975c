/*
 * Erases the app's data at two levels. The lower one empties the roster table and takes picker
 * names out of the lesson files; the higher one, guarded by a typed word, removes keys, index rows
 * and files, then looks for what remains. Totals are taken before the deletion, since afterwards
 * there is nothing to count. A run can succeed and still carry leftovers, and verified_clean is
 * true only when that list is empty. App files and corrupt index copies are removed through a
 * callable the caller supplies.
 */
#include "services/erase/erase.h"

#include <array>
#include <system_error>

#include "platform/data_folder_probe.h"
#include "services/index_db/lessons.h"
#include "services/index_db/maintenance.h"
#include "services/key_store/key_store.h"
#include "util/atomic_file.h"
#include "util/json_fields.h"
#include "util/new_file.h"
#include "util/read_file.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Preview, erase and check walk this same list, so a provider left out of it would be neither
// counted, removed nor looked for.
constexpr std::array<std::string_view, 2> kProviders = {"gemini", "openai"};

// The current save, the previous save, the file being written, the version-1
// file kept from before the upgrade and the set-aside damaged file.
constexpr std::array<std::string_view, 5> kLessonFiles = {
    "lesson.json", "lesson.prev.json", "lesson.json.tmp", "lesson.v1.bak.json", "lesson.corrupt.json",
};

// Matched only against the start of a name, so index.corrupt-1 and index.corrupt-1.db both count.
constexpr std::string_view kCorruptPrefix = "index.corrupt-";

// Whether the key store holds a key for the provider (any text, even empty).
Result<bool> provider_key_present(SecretStore& keys, std::string_view provider) {
  // A failed lookup is passed on as an error and not taken as "no key", so the check after an
  // erase cannot report a key gone that it was unable to read.
  auto entry = parse_ai_provider(provider);
  if (!entry) return fail(entry.error());
  auto key = keys.get(*entry);
  if (!key) return fail(key.error());
  return key->has_value();
}

// symlink_status looks at the link itself, so a link whose target is gone still counts as present.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// One notebook file: its picker's names taken out, or a leftover when that
// cannot be done. Only a failed serialisation is an error of the whole run.
Status clean_lesson_file(const fs::path& path, std::vector<std::string>& leftovers) {
  auto bytes = read_file(path);
  if (!bytes) return {};
  auto doc = read_json(*bytes);
  if (!doc) {
    // An unreadable file may still hold names nobody can take out.
    if (bytes->find("\"students\"") != std::string::npos) leftovers.push_back("lesson-file:" + path.string());
    return {};
  }
  static const nlohmann::json::json_pointer kStudents("/classroom/picker/students");
  static const nlohmann::json::json_pointer kPicker("/classroom/picker");
  // A file without the list, or with an empty one, is not rewritten.
  if (!doc->contains(kStudents)) return {};
  const auto& students = doc->at(kStudents);
  if (!students.is_array() || students.empty()) return {};
  doc->at(kPicker).erase("students");
  std::string text;
  try {
    // dump() throws on a string that is not valid UTF-8. Nothing has been written by then, so the
    // file on disk stays as it was.
    text = doc->dump();
  } catch (const nlohmann::json::exception&) {
    return fail(error_from_json(std::size_t{0}));
  }
  if (!write_file_atomic(path, text)) leftovers.push_back("lesson-file:" + path.string());
  return {};
}

// The suffix follows the whole name, extension included: a.db with -wal gives a.db-wal, the way
// SQLite names its side files.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  auto text = path.string();
  text += suffix;
  return fs::path(text);
}

struct VerifiedPath {
  fs::path path;
  std::string_view label;
};

// Paths that should be gone after a full erase, each with the label reported for it. The index
// file is not among them, because erase_everything has opened it again by the time erase_verify
// runs. The labels view string literals, so they outlive the returned list.
std::vector<VerifiedPath> verified_paths(const ErasePaths& paths) {
  return {
      {paths.data_dir / "lessons", "lessons"},
      {paths.data_dir / "trash", "trash"},
      {paths.data_dir / "feedback_device_id", "feedback_device_id"},
      {paths.data_dir / "feedback_queue.json", "feedback_queue"},
      {paths.model_cache_dir, "nvidia-3d-cache"},
      {paths.logs_dir, "logs"},
  };
}

}  // namespace

// Each JSON name is tied to its field by a member pointer, so renaming a C++ field leaves the JSON
// name unchanged.
nlohmann::ordered_json erase_preview_json(const ErasePreview& preview) {
  static constexpr auto fields =
      json_fields(json_field("lessons", &ErasePreview::lessons), json_field("trashed", &ErasePreview::trashed),
                  json_field("rosterNames", &ErasePreview::roster_names),
                  json_field("aiCards", &ErasePreview::ai_cards), json_field("byokKeys", &ErasePreview::byok_keys));
  return write_json_fields(preview, fields);
}

nlohmann::ordered_json erase_result_json(const EraseResult& result) {
  static constexpr auto fields = json_fields(
      json_field("level", &EraseResult::level), json_field("removedRosterNames", &EraseResult::removed_roster_names),
      json_field("removedLessons", &EraseResult::removed_lessons),
      json_field("secretsCleared", &EraseResult::secrets_cleared),
      json_field("verifiedClean", &EraseResult::verified_clean), json_field("leftovers", &EraseResult::leftovers));
  return write_json_fields(result, fields);
}

// A path that is not there counts as success, so an erase that stopped halfway can be run again.
// The type is read without following links: a link to a folder is removed as a link, and only a
// real folder is emptied with its contents.
Status remove_path_if_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return {};
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return fail(error_from_io(ec));
  return {};
}

// The paths are collected before any is removed, so callers do not delete from a folder they are
// still iterating over.
std::vector<fs::path> list_corrupt_index_copies(const fs::path& data_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename().string();
    if (is_valid_utf8(name) && name.starts_with(kCorruptPrefix)) out.push_back(it->path());
  }
  return out;
}

// The first count that fails ends the preview with an error, so no partial totals are returned. A
// provider adds at most one to byok_keys: a key for gemini and none for openai gives 1.
Result<ErasePreview> erase_preview_counts(IndexDb& db, SecretStore& keys) {
  ErasePreview preview;
  for (auto provider : kProviders) {
    auto present = provider_key_present(keys, provider);
    if (!present) return fail(present.error());
    if (*present) ++preview.byok_keys;
  }
  auto lessons = index_count_active_lessons(db);
  if (!lessons) return fail(lessons.error());
  preview.lessons = *lessons;
  auto trash = index_list_trash(db);
  if (!trash) return fail(trash.error());
  preview.trashed = static_cast<std::int64_t>(trash->size());
  auto roster = index_count_rows(db, "classroom_rosters");
  if (!roster) return fail(roster.error());
  preview.roster_names = *roster;
  auto cards = index_count_rows(db, "ai_analyses");
  if (!cards) return fail(cards.error());
  preview.ai_cards = *cards;
  return preview;
}

Result<EraseResult> erase_student_names(IndexDb& db, const fs::path& data_dir, const PathRemover& remove) {
  EraseResult result;
  result.level = 1;
  auto before = index_count_rows(db, "classroom_rosters");
  if (!before) return fail(before.error());
  // Only roster rows are counted: with 30 rows here and 5 names in a lesson file, the result says
  // 30.
  result.removed_roster_names = *before;
  if (auto st = db.exec("DELETE FROM classroom_rosters"); !st) return fail(st.error());
  // DELETE alone can leave the old names in SQLite's free pages and write-ahead log, so this step
  // has to come after it.
  if (auto st = index_checkpoint_vacuum(db); !st) return fail(st.error());

  std::error_code ec;
  fs::directory_iterator it(data_dir / "lessons", ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      for (auto name : kLessonFiles) {
        // What a save killed while it wrote left under a fresh name.
        remove_new_file_leftovers(it->path(), std::string(name) + ".", ".tmp");
        // A file that cannot be rewritten lands in leftovers and the loop goes on. An error here
        // ends the run with the roster table already emptied.
        if (auto st = clean_lesson_file(it->path() / name, result.leftovers); !st) return fail(st.error());
      }
    }
    // The lessons past a listing that failed midway were never looked at:
    // the erase is not clean, and says where.
    if (ec) result.leftovers.push_back("lesson-file:" + (data_dir / "lessons").string());
  }
  for (const auto& copy : list_corrupt_index_copies(data_dir)) {
    // A copy that cannot be removed is noted and the others are still tried, whereas
    // erase_app_files stops at its first failure.
    if (!remove(copy)) result.leftovers.push_back("corrupt-index:" + copy.string());
  }
  auto after = index_count_rows(db, "classroom_rosters");
  if (!after) return fail(after.error());
  if (*after > 0) result.leftovers.push_back("classroom_rosters:" + std::to_string(*after));
  result.verified_clean = result.leftovers.empty();
  return result;
}

bool erase_confirm_matches(std::string_view text) {
  // The final A is a separate literal where a hex escape comes before it: an escape takes in every
  // hex digit that follows, so \x93A would be read as one oversized value. The comparison is on
  // exact bytes, so lower-case letters do not match.
  static constexpr std::array<std::string_view, 4> kForms = {
      "XO\xC3\x81",  // accent on A, composed
      "X\xC3\x93"
      "A",            // accent on O, composed
      "XOA\xCC\x81",  // accent on A, decomposed
      "XO\xCC\x81"
      "A",  // accent on O, decomposed
  };
  auto compact = remove_white_space(text);
  if (compact.empty()) return false;
  return std::ranges::find(kForms, std::string_view(compact)) != kForms.end();
}

// The first failure ends the loop and leaves the later paths in place. The side files are listed
// with the index because they can still hold pages of its old content.
Status erase_app_files(const ErasePaths& paths, const PathRemover& remove) {
  std::vector<fs::path> order = {
      paths.index_path,
      with_suffix(paths.index_path, "-wal"),
      with_suffix(paths.index_path, "-shm"),
      with_suffix(paths.index_path, "-journal"),
  };
  for (auto& copy : list_corrupt_index_copies(paths.data_dir)) order.push_back(std::move(copy));
  for (auto& probe : list_probe_leftovers(paths.data_dir)) order.push_back(std::move(probe));
  order.push_back(paths.data_dir / "lessons");
  order.push_back(paths.data_dir / "trash");
  order.push_back(paths.data_dir / "settings.json");
  // The folders the file dialogs start in name the teacher's own folders.
  order.push_back(paths.data_dir / "dialog-folders.json");
  order.push_back(paths.data_dir / "feedback_device_id");
  order.push_back(paths.data_dir / "feedback_queue.json");
  order.push_back(paths.model_cache_dir);
  order.push_back(paths.logs_dir);
  for (const auto& path : order) {
    if (auto st = remove(path); !st) return fail(st.error());
  }
  return {};
}

// Something still present is reported as a leftover, while an error means that the row counts or
// keys could not be read. Three rows left in classroom_rosters, for example, give the entry
// classroom_rosters:3.
Result<std::vector<std::string>> erase_verify(IndexDb& db, SecretStore& keys, const ErasePaths& paths) {
  std::vector<std::string> leftovers;
  auto counts = index_table_counts(db);
  if (!counts) return fail(counts.error());
  for (const auto& [table, count] : *counts) {
    if (count > 0) leftovers.push_back(table + ":" + std::to_string(count));
  }
  for (auto provider : kProviders) {
    auto present = provider_key_present(keys, provider);
    if (!present) return fail(present.error());
    if (*present) leftovers.push_back("keychain:" + std::string(provider));
  }
  for (const auto& [path, label] : verified_paths(paths)) {
    if (path_exists(path)) leftovers.emplace_back(label);
  }
  for (const auto& copy : list_corrupt_index_copies(paths.data_dir)) {
    leftovers.push_back("corrupt-index:" + copy.string());
  }
  for (const auto& probe : list_probe_leftovers(paths.data_dir)) leftovers.push_back("write-check:" + probe.string());
  return leftovers;
}

// The caller's connection is replaced in place, from the file to memory and back to the file.
// There is no rollback: an error after the first key is removed leaves the erase partly done.
Result<EraseResult> erase_everything(IndexDb& slot, SecretStore& keys, const ErasePaths& paths,
                                     std::string_view confirm, const PathRemover& remove) {
  if (!erase_confirm_matches(confirm)) {
    return fail(
        with_detail(app_error_input("Cần nhập đúng chữ XOÁ để xác nhận"), "expected", std::string(kEraseConfirmWord)));
  }
  auto counts = erase_preview_counts(slot, keys);
  if (!counts) return fail(counts.error());

  EraseResult result;
  result.level = 2;
  result.removed_roster_names = counts->roster_names;
  result.removed_lessons = counts->lessons + counts->trashed;
  for (auto provider : kProviders) {
    auto entry = parse_ai_provider(provider);
    if (!entry) return fail(entry.error());
    auto key = keys.get(*entry);
    if (!key) return fail(key.error());
    // Only a key that was there is counted, though remove runs for both providers.
    if (key->has_value()) ++result.secrets_cleared;
    if (auto st = keys.remove(*entry); !st) return fail(st.error());
  }
  // Rows are wiped through the open connection first, so a later failure to delete the index file
  // does not leave them in it.
  if (auto st = index_wipe_all(slot); !st) return fail(st.error());

  // The file connection is closed so that the index file can go.
  auto memory = index_open_in_memory();
  if (!memory) return fail(memory.error());
  slot = std::move(*memory);
  auto removed = erase_app_files(paths, remove);
  // The index is reopened before the removal's outcome is examined, so a failed removal still
  // hands the caller a connection to the file and not the temporary one in memory.
  auto reopened = index_open(paths.index_path);
  if (!reopened) return fail(reopened.error());
  slot = std::move(*reopened);
  if (!removed) return fail(removed.error());

  auto leftovers = erase_verify(slot, keys, paths);
  if (!leftovers) return fail(leftovers.error());
  result.leftovers = std::move(*leftovers);
  result.verified_clean = result.leftovers.empty();
  return result;
}

}  // namespace vellora
