// The folder tree of the library (`folders`), at most four levels deep.
//
// Promises: ids pass validate_id before any SQL; names are stored trimmed
// (Unicode white space) and hold 1..120 code points; a new folder goes after
// its siblings (sort order = largest sibling sort order + 1, first = 0);
// deleting a folder deletes its subtree and moves the lessons of every
// deleted folder to the root (foreign keys), touching no lesson file.
// A failed create or rename leaves the table unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "services/index_db/index_db.h"
#include "services/index_db/records.h"

namespace vellora {

inline constexpr std::int64_t kFolderMaxDepth = 4;
inline constexpr std::size_t kFolderNameMaxChars = 120;

// No parent id = top level.
Result<Folder> index_create_folder(IndexDb& db, std::string_view id, std::optional<std::string_view> parent_id,
                                   std::string_view name, std::int64_t now);
Status index_rename_folder(IndexDb& db, std::string_view id, std::string_view name, std::int64_t now);
// An id that names no folder is no error.
Status index_delete_folder(IndexDb& db, std::string_view id);
// Flat list: by depth, then sort order, then name (byte order).
Result<std::vector<Folder>> index_list_folders(IndexDb& db);

}  // namespace vellora
