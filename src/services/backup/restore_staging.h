// What a restore writes before any of it is part of the library: the
// staging folder of one restore, and the stored form of a lesson document
// that comes into the library under an id of its own.
//
// Each restore stages in a folder of its own, made fresh inside "lessons"
// (".restore-" and six random characters), so that every move into place
// is a rename on one file system and nothing another restore left behind
// can stand in its way; no lesson id holds a ".". While the package is
// read, a lesson's files go to "package/<id in the package>"; once every
// check has passed, each lesson folder moves to "ready/<id in the
// library>", and only after the rows are committed to "lessons/<id in the
// library>". Earlier versions staged in ".restore" itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "services/document/lesson_document.h"
#include "services/index_db/index_db.h"
#include "services/lesson_store/lesson_store.h"

namespace vellora {

// Whether an entry of "lessons" is where a restore staged (or a stray file
// under such a name).
bool is_restore_staging_name(std::string_view name);

// The staged files of one restore. Unless the restore commits, they go when
// it ends, with the empty folders that held the lessons' places and a
// "lessons" folder that the restore created.
class RestoreStaging {
 public:
  explicit RestoreStaging(const std::filesystem::path& data_dir);
  RestoreStaging(const RestoreStaging&) = delete;
  RestoreStaging& operator=(const RestoreStaging&) = delete;
  ~RestoreStaging();

  Status create();
  std::filesystem::path package_dir(std::string_view package_id) const;
  std::filesystem::path ready_dir(std::string_view library_id) const;
  std::filesystem::path place(std::string_view library_id) const;
  const std::filesystem::path& ready_root() const { return ready_; }
  const std::filesystem::path& lessons() const { return lessons_; }

  // The steps of one restore, in their order, each checked (a break is a
  // panic): every lesson is made ready under a library id no other lesson
  // of the restore has, then holds its place; the rows are committed once
  // every ready lesson holds its place; a lesson moves into its place only
  // after the commit, since until then no row names it and start-up would
  // take it for a stray folder.

  // Moves a staged lesson from its package id to its library id.
  Status make_ready(const std::string& package_id, const std::string& library_id);
  // Holds the lesson's place in "lessons" with an empty folder, so that the
  // move after the commit replaces a name instead of adding one (which can
  // fail on a full disk).
  Status hold_place(const std::string& library_id);
  // Drops the assets staged for lessons that the package has no document of.
  void drop_unclaimed();
  // From here on the rows name the staged lessons: what is staged is the
  // library's, and start-up finishes the moves should the process stop.
  void mark_committed();
  // A ready lesson onto the empty folder that held its name.
  Status move_into_place(const std::string& library_id);
  // The restore is undone after its commit: nothing staged is kept.
  void mark_undone() { committed_ = false; }
  void discard();

 private:
  std::filesystem::path lessons_, root_, package_, ready_;
  std::vector<std::filesystem::path> places_;
  std::set<std::string, std::less<>> ready_ids_;
  bool created_lessons_ = false;
  bool committed_ = false;
};

// The id a lesson comes into the library under: `id` itself when
// `is_free` says so, else the first free one of "<its first 110
// characters>_r<n>" for n = 1, 2, ...
Result<std::string> free_lesson_id(const std::string& id,
                                   const std::function<Result<bool>(const std::string& id)>& is_free);

// An id no index row holds, trashed or not, and no lesson folder on disk.
Result<bool> lesson_id_unused(IndexDb& db, const std::filesystem::path& data_dir, const std::string& id);

// A lesson document read once: checked as JSON and written in the stored
// form (compact, members in name order) with `id` in its top-level "id".
struct RestagedLesson {
  std::string text;
  LessonScan scan;                     // what `text` holds
  std::optional<std::string> id_read;  // the top-level "id" string it replaced
};
// E_CORRUPT "Sổ trong gói hỏng" when the text is not JSON; error_from_json
// when it holds a number that has no value to write back.
Result<RestagedLesson> restage_lesson(std::string_view text, std::string_view id);

// Every check a restore makes of a package's lesson document before it
// stages it, restaged under `library_id`: JSON, a version 2 document within
// the nesting a save takes, its "id" the `package_id` of its entry, and a
// text the lesson store takes. The export runs each lesson through it too,
// so that no package holds a lesson its restore would refuse; the error is
// the reason either gives the teacher.
Result<RestagedLesson> check_package_lesson(const LessonStore& store, std::string_view text,
                                            std::string_view package_id, std::string_view library_id);

}  // namespace vellora
