/*
 * Creates, renames, deletes and lists library folders through prepared statements on the caller's
 * connection. Ids and names are checked before the SQL that uses them, and the first failure is
 * returned at once. Creating reads the parent's depth and the siblings' largest sort order before
 * inserting, so nothing else may change the table between those steps.
 */
#include "services/index_db/folders.h"

#include "services/index_db/rows.h"
#include "util/text.h"

namespace vellora {

namespace {

// Depth comes first, so a parent is listed before its children.
const std::string kListSql = std::string("SELECT ") + std::string(kFolderColumns) +
                             " FROM folders WHERE deleted_at_ms IS NULL ORDER BY depth, sort_order, name";

// The trimmed name, or E_INPUT when it is empty or too long.
Result<std::string_view> folder_name(std::string_view name) {
  std::string_view trimmed = trim_white_space(name);
  // Counted in code points, not bytes: "Toán" with a precomposed á is 4, though it takes 5 bytes
  // in UTF-8.
  std::size_t chars = code_point_count(trimmed);
  if (chars < 1 || chars > kFolderNameMaxChars) {
    return fail(app_error_input("Tên thư mục phải từ 1 đến 120 ký tự"));
  }
  return trimmed;
}

// An absent value is bound as SQL NULL, which is how a top-level folder stores its parent.
Statement& bind_opt(Statement& st, int index, std::optional<std::string_view> value) {
  return value ? st.bind(index, *value) : st.bind_null(index);
}

}  // namespace

Result<Folder> index_create_folder(IndexDb& db, std::string_view id, std::optional<std::string_view> parent_id,
                                   std::string_view name, std::int64_t now) {
  if (auto ok = validate_id(id); !ok) return fail(ok.error());
  auto trimmed = folder_name(name);
  if (!trimmed) return fail(trimmed.error());

  std::int64_t depth = 1;
  if (parent_id) {
    if (auto ok = validate_id(*parent_id); !ok) return fail(ok.error());
    auto st = db.prepare("SELECT depth FROM folders WHERE id = ?1 AND deleted_at_ms IS NULL");
    if (!st) return fail(st.error());
    st->bind(1, *parent_id);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(app_error_new(ErrorCode::NotFound, "Thư mục cha không tồn tại"));
    auto parent_depth = st->integer(0);
    if (!parent_depth) return fail(parent_depth.error());
    // A parent at depth 3 gives 4, which is allowed; a parent at 4 gives 5, which is refused.
    depth = *parent_depth + 1;
    if (depth > kFolderMaxDepth) {
      return fail(with_detail_number(app_error_input("Thư mục chỉ lồng tối đa 4 cấp"), "maxDepth",
                                     static_cast<double>(kFolderMaxDepth)));
    }
  }

  std::int64_t sort_order = 0;
  {
    // IS also matches a NULL parent, where = would find no top-level siblings. Sibling orders 0, 1
    // and 4 give 5; with no siblings, COALESCE gives -1 + 1 = 0.
    auto st = db.prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM folders WHERE parent_id IS ?1");
    if (!st) return fail(st.error());
    bind_opt(*st, 1, parent_id);
    auto next = single_integer(*st);
    if (!next) return fail(next.error());
    sort_order = *next;
  }

  auto st = db.prepare(
      "INSERT INTO folders (id, parent_id, name, depth, sort_order, created_at_ms, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
  if (!st) return fail(st.error());
  st->bind(1, id);
  bind_opt(*st, 2, parent_id);
  st->bind(3, *trimmed).bind(4, depth).bind(5, sort_order).bind(6, now);
  if (auto done = st->run(); !done) return fail(done.error());

  // Built from the values just bound, which saves reading the row back.
  Folder folder;
  folder.id = std::string(id);
  if (parent_id) folder.parent_id = std::string(*parent_id);
  folder.name = std::string(*trimmed);
  folder.depth = depth;
  folder.sort_order = sort_order;
  folder.updated_at_ms = now;
  return folder;
}

Status index_rename_folder(IndexDb& db, std::string_view id, std::string_view name, std::int64_t now) {
  if (auto ok = validate_id(id); !ok) return ok;
  auto trimmed = folder_name(name);
  if (!trimmed) return fail(trimmed.error());
  auto st = db.prepare("UPDATE folders SET name = ?2, updated_at_ms = ?3 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id).bind(2, *trimmed).bind(3, now);
  if (auto done = st->run(); !done) return done;
  // SQLite counts matched rows even when the name is the same, so zero means the id is unknown.
  if (db.changes() == 0) return fail(app_error_new(ErrorCode::NotFound, "Không tìm thấy thư mục"));
  return {};
}

Status index_delete_folder(IndexDb& db, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return ok;
  // The subtree and the lessons' move to the root ride on the foreign keys.
  if (auto ok = db.exec("PRAGMA foreign_keys = ON"); !ok) return ok;
  // Removes the row itself instead of setting deleted_at_ms, because the foreign key actions fire
  // only on a real delete.
  auto st = db.prepare("DELETE FROM folders WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  return st->run();
}

Result<std::vector<Folder>> index_list_folders(IndexDb& db) {
  auto st = db.prepare(kListSql);
  if (!st) return fail(st.error());
  return collect_rows(*st, map_folder_row);
}

}  // namespace vellora
