#include "services/library/library.h"

#include "services/assets/asset_store.h"
#include "services/document/ids.h"
#include "services/index_db/lessons.h"
#include "services/index_db/rosters.h"
#include "services/index_db/settings.h"
#include "util/json_fields.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::string_view kSavingKeyPrefix = "library.saving.";

std::string saving_key(std::string_view id) { return std::string(kSavingKeyPrefix) + std::string(id); }

}  // namespace

LibraryService::LibraryService(LessonStore& lessons) : lessons_(lessons) {}

LessonSwapSteps LibraryService::swap_steps(IndexDb& db, std::string_view id,
                                           const std::optional<std::string>& folder_id,
                                           const std::optional<LessonMeta>& existing, std::int64_t now,
                                           std::optional<LessonMeta>& meta) {
  std::string key = saving_key(id);
  LessonSwapSteps steps;
  // The mark must outlast a power cut that the files swapped after it
  // survive, or start-up would not know to index them again.
  steps.prepare = [&db, key, now] { return durable_transaction(db, [&] { return kv_set(db, key, "1", now); }); };
  // A failure leaves the mark: the store puts the files back, and should
  // that fail too, start-up indexes whatever the files then hold.
  steps.confirm = [this, &db, id = std::string(id), key, &folder_id, &existing, now, &meta](
                      const LessonScan& scan, const std::string& checksum) -> Status {
    if (swap_fault_) swap_fault_();
    return all_or_nothing(db, [&]() -> Status {
      auto written = reindex(db, id, scan, checksum, folder_id, existing, now);
      if (!written) return fail(written.error());
      meta = std::move(*written);
      return kv_delete(db, key);
    });
  };
  return steps;
}

Result<SavedLessonFile> LibraryService::save_file(IndexDb& db, std::string_view id, std::string_view text,
                                                  const std::optional<std::string>& folder_id,
                                                  const std::optional<LessonMeta>& existing, std::int64_t now,
                                                  std::optional<LessonMeta>& meta) {
  return lessons_.save_scanned(id, text, swap_steps(db, id, folder_id, existing, now, meta));
}

// Writes the lesson's row and full-text row from what its document holds.
Result<LessonMeta> LibraryService::reindex(IndexDb& db, std::string_view id, const LessonScan& scan,
                                           std::string checksum, const std::optional<std::string>& folder_id,
                                           const std::optional<LessonMeta>& existing, std::int64_t now) {
  auto dir = lessons_.lesson_dir(id);
  if (!dir) return fail(dir.error());
  LessonMeta meta =
      lesson_meta_from_scan(scan, id, folder_id, std::move(checksum), lesson_assets_size(*dir), existing, now);
  if (auto st = index_upsert_lesson(db, meta, scan.search_text()); !st) return fail(st.error());
  return meta;
}

Result<OpenedLessonFile> LibraryService::open(IndexDb& db, std::string_view id, std::int64_t now, OpenedTextForm form) {
  auto opened = lessons_.open(id, form);
  if (!opened) return fail(opened.error());
  if (!opened->migrated_from) {
    auto row = index_get_lesson(db, id);
    if (!row) return fail(row.error());
    if (*row) {
      // A row that names other bytes than the file's was left behind by a
      // save that stopped between its rename and its index write. Repairing
      // it must not keep the teacher from the lesson (a full disk, say):
      // when the repair fails, the next save or open tries again.
      if ((*row)->checksum_sha256 != opened->checksum_sha256) {
        (void)reindex(db, id, opened->scan, opened->checksum_sha256, std::nullopt, *row, now);
      }
      return opened;
    }
  }
  for (const auto& name : opened->student_names) {
    auto st = index_add_roster_name(db, roster_id_for_name(name), kDefaultClassLabel, name, now);
    if (!st && st.error().code != ErrorCode::Input) return fail(st.error());
  }
  auto row = index_get_lesson(db, id);
  if (!row) return fail(row.error());
  if (opened->needs_save) {
    std::optional<LessonMeta> meta;
    auto saved = save_file(db, id, opened->json, std::nullopt, *row, now, meta);
    if (!saved) return fail(saved.error());
    return opened;
  }
  auto meta = reindex(db, id, opened->scan, opened->checksum_sha256, std::nullopt, *row, now);
  if (!meta) return fail(meta.error());
  return opened;
}

Result<LessonSaveResult> LibraryService::save(IndexDb& db, std::string_view id, std::string_view text,
                                              const std::optional<std::string>& folder_id, std::int64_t now) {
  // The index refuses a bad folder id only after the file is replaced.
  if (folder_id) {
    if (auto ok = validate_id(*folder_id); !ok) return fail(ok.error());
  }
  auto row = index_get_lesson(db, id);
  if (!row) return fail(row.error());
  if (*row && (*row)->is_trashed) {
    return fail(app_error_input("Sổ đang trong Thùng rác, hãy khôi phục trước khi sửa"));
  }
  std::optional<LessonMeta> meta;
  auto saved = save_file(db, id, text, folder_id, *row, now, meta);
  if (!saved) return fail(saved.error());
  return LessonSaveResult{std::move(saved->checksum_sha256), now, meta->stroke_count};
}

Result<std::string> LibraryService::restore_previous(IndexDb& db, std::string_view id, std::int64_t now) {
  auto row = index_get_lesson(db, id);
  if (!row) return fail(row.error());
  std::optional<LessonMeta> meta;
  return lessons_.restore_previous(id, swap_steps(db, id, std::nullopt, *row, now, meta));
}

Status LibraryService::delete_forever(IndexDb& db, std::string_view id) {
  auto row = index_get_lesson(db, id);
  if (!row) return fail(row.error());
  if (!*row) return fail(app_error_new(ErrorCode::NotFound, "Không tìm thấy sổ"));
  if (!(*row)->is_trashed) return fail(app_error_input("Chỉ xoá vĩnh viễn sổ đã nằm trong Thùng rác"));
  if (auto st = lessons_.remove(id); !st) return st;
  return index_delete_lesson(db, id);
}

Result<std::vector<std::string>> LibraryService::purge_expired_trash(IndexDb& db, std::int64_t now) {
  auto ids = index_purge_candidates(db, now);
  if (!ids) return fail(ids.error());
  for (const auto& id : *ids) {
    if (auto st = lessons_.remove(id); !st) return fail(st.error());
    if (auto st = index_delete_lesson(db, id); !st) return fail(st.error());
  }
  return std::move(*ids);
}

Result<std::int64_t> LibraryService::reconcile(IndexDb& db, std::int64_t now) {
  std::int64_t count = 0;
  for (const auto& name : lessons_.list_ids()) {
    // Files a crash left mid-swap, also where no mark tells of it: an index
    // set aside as damaged, or a save killed while it wrote its temporary
    // file, before it set its mark. A folder that cannot be settled now is neither
    // opened nor removed; the next start-up tries again.
    bool whole = static_cast<bool>(lessons_.settle_swap(name));
    auto row = index_get_lesson(db, name);
    if (!row) return fail(row.error());
    if (*row || !whole) continue;
    auto opened = open(db, name, now);
    if (opened) {
      ++count;
    } else if (opened.error().code == ErrorCode::NotFound) {
      // No lesson file to open. A folder that holds nothing at all goes;
      // any other (pictures stored before a first save, a damaged previous
      // save) stays unindexed and is tried again at every start-up.
      (void)lessons_.remove_if_empty(name);
    }
  }
  return count;
}

Result<std::int64_t> LibraryService::settle_interrupted_saves(IndexDb& db, std::int64_t now) {
  auto keys = kv_keys_with_prefix(db, kSavingKeyPrefix);
  if (!keys) return fail(keys.error());
  std::int64_t count = 0;
  for (const auto& key : *keys) {
    std::string id = key.substr(kSavingKeyPrefix.size());
    if (!validate_id(id)) {
      if (auto st = kv_delete(db, key); !st) return fail(st.error());
      continue;
    }
    // Files that cannot be put back yet keep the mark, for the next
    // start-up; until then an open could take the unfinished save's
    // temporary file for the lesson.
    if (!lessons_.settle_swap(id)) continue;
    // A version-1 file (a restored previous save) is upgraded and indexed
    // by its next open, as any other.
    auto opened = lessons_.open(id);
    auto row = index_get_lesson(db, id);
    if (!row) return fail(row.error());
    bool behind = opened && !opened->migrated_from && (!*row || (*row)->checksum_sha256 != opened->checksum_sha256);
    auto settled = all_or_nothing(db, [&]() -> Status {
      if (behind) {
        auto meta = reindex(db, id, opened->scan, opened->checksum_sha256, std::nullopt, *row, now);
        if (!meta) return fail(meta.error());
      }
      return kv_delete(db, key);
    });
    if (!settled) return fail(settled.error());
    if (behind) ++count;
  }
  return count;
}

nlohmann::ordered_json lesson_save_result_json(const LessonSaveResult& result) {
  using R = LessonSaveResult;
  static constexpr auto fields =
      json_fields(json_field("checksumSha256", &R::checksum_sha256), json_field("savedAtMs", &R::saved_at_ms),
                  json_field("strokeCount", &R::stroke_count));
  return write_json_fields(result, fields);
}

}  // namespace vellora
