// Erasure of local data, in two levels, and the counts shown before it.
//
// Level 1 removes every student name the application keeps: the roster
// rows, the picker's name list inside notebook files and the quarantined
// copies of a damaged index. Level 2 removes everything: the user's AI keys,
// every index row, the index files, notebooks, feedback files, the model
// cache, the logs and the files a killed write probe left, then reopens an
// empty index in place of the old one.
//
// Promises: nothing is rolled back. Whatever one file or copy leaves behind
// is reported as a leftover text, never as a failure; the result is
// `verifiedClean` exactly when there are no leftovers. Level 2 changes
// nothing when the confirmation word does not match. Callers hold the
// library lock for the whole call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "platform/secret_store.h"
#include "services/index_db/index_db.h"

namespace vellora {

struct ErasePreview {
  std::int64_t lessons = 0;
  std::int64_t trashed = 0;
  std::int64_t roster_names = 0;
  std::int64_t ai_cards = 0;
  std::int64_t byok_keys = 0;
};

struct EraseResult {
  std::uint8_t level = 1;
  std::int64_t removed_roster_names = 0;
  std::int64_t removed_lessons = 0;
  std::int64_t secrets_cleared = 0;
  bool verified_clean = true;
  std::vector<std::string> leftovers;
};

nlohmann::ordered_json erase_preview_json(const ErasePreview& preview);
nlohmann::ordered_json erase_result_json(const EraseResult& result);

// Removes a file, or a folder with everything in it; an absent path is fine.
Status remove_path_if_exists(const std::filesystem::path& path);
using PathRemover = std::function<Status(const std::filesystem::path&)>;

// Entries directly inside the data folder named "index.corrupt-…", in the
// order the listing gives them; an unlistable folder gives none.
std::vector<std::filesystem::path> list_corrupt_index_copies(const std::filesystem::path& data_dir);

Result<ErasePreview> erase_preview_counts(IndexDb& db, SecretStore& keys);

Result<EraseResult> erase_student_names(IndexDb& db, const std::filesystem::path& data_dir,
                                        const PathRemover& remove = remove_path_if_exists);

// The paths level 2 removes are built from these four.
struct ErasePaths {
  std::filesystem::path data_dir;
  std::filesystem::path index_path;
  std::filesystem::path model_cache_dir;
  std::filesystem::path logs_dir;
};

inline constexpr std::string_view kEraseConfirmWord = "XOÁ";

// The word "XOÁ", composed or decomposed, accent on the A or on the O, with
// any white space anywhere in it.
bool erase_confirm_matches(std::string_view text);

Status erase_app_files(const ErasePaths& paths, const PathRemover& remove = remove_path_if_exists);

Result<std::vector<std::string>> erase_verify(IndexDb& db, SecretStore& keys, const ErasePaths& paths);

// `slot` is the library's own connection: it is exchanged for an in-memory
// database while the files go, then for a fresh connection to the file.
Result<EraseResult> erase_everything(IndexDb& slot, SecretStore& keys, const ErasePaths& paths,
                                     std::string_view confirm, const PathRemover& remove = remove_path_if_exists);

}  // namespace vellora
