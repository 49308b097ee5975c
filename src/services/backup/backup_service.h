// Backup export and restore of the whole library.
//
// Promises:
//  - export writes every live lesson that opens and that a restore would
//    take, with its assets, the live folders and the lessons' index rows
//    into a temporary file beside the target, and moves it onto the target
//    only when the package is whole and flushed: the target keeps its old
//    content after any failure, and the temporary file is removed;
//  - export never writes a package that restore would refuse: it keeps to
//    the same entry count, total size and per-entry limits (E_TOO_LARGE
//    with restore's own message), passes over an asset whose content no
//    longer matches its name, as over any other stray file, and runs each
//    lesson through the restore's own check of a lesson document
//    (`check_package_lesson`): a lesson that fails to open or that the
//    restore would refuse (one an earlier version stored nested deeper
//    than a save now takes) is left out and named with its reason;
//  - restore checks the whole package (names, limits, manifest, every
//    entry's SHA-256, every lesson document) before it writes anything;
//    any damage refuses the whole package. A lesson document whose bytes
//    match the manifest but which `check_package_lesson` refuses is what an
//    earlier export packed, not damage: it stays out, named with its
//    reason, and the rest comes in (unless no lesson would: then the first
//    refusal fails the restore). Then it only adds: a live folder is kept
//    as it is, a lesson whose id is taken (by an index row, trashed or not,
//    or by a folder on disk) comes back under "<id>_r<n>";
//  - a restore is all or nothing: lessons are staged in a folder of the
//    restore's own inside "lessons" as the package is checked, flushed
//    together, then the new folders and every lesson's row are committed in
//    one transaction, and only then do the lesson folders move into place
//    (each into an empty folder that held its name). A failure before the
//    commit removes what was staged; a failure after it takes the rows back
//    out; a process stopped after the commit has its moves finished by
//    `finish_interrupted_restore` at the next start, and one stopped before
//    has its staged files removed;
//  - a restore never depends on what an earlier one left: whatever could
//    not be finished stays aside, and the restore goes on;
//  - each lesson document is read once: the reading that writes its stored
//    form also gives its row and search text;
//  - nothing is extracted by a name from the package: every path written
//    is built from a checked id, hash and extension.
//
// Both run with the library lock held by the caller; lesson saves take the
// lesson store's save lock inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/assets/asset_store.h"
#include "services/config/config.h"
#include "services/index_db/index_db.h"
#include "services/lesson_store/lesson_store.h"
#include "services/library/library.h"
#include "util/closing_flag.h"
#include "util/new_file.h"

namespace vellora {

struct BackupLimits {
  std::uint64_t max_entries = 50'000;
  std::uint64_t max_total_bytes = 2'147'483'648;
  std::uint64_t manifest_max_bytes = 33'554'432;
  std::uint64_t document_max_bytes = 67'108'864;
  std::uint64_t entry_max_bytes = 104'857'600;

  static BackupLimits from(const Config& config);
};

// A lesson an export or a restore left out: its title as the library or the
// package's index knew it (empty when neither did) and the message of the
// error that kept it out.
struct SkippedLesson {
  std::string id;
  std::string title;
  std::string reason;

  bool operator==(const SkippedLesson&) const = default;
};

// Written with the ids alone as "skipped", as callers have always read them,
// and whole as "skippedLessons".
struct BackupExportSummary {
  std::vector<SkippedLesson> skipped;
  std::uint64_t lessons = 0;
  std::uint64_t folders = 0;
  std::uint64_t assets = 0;
  std::uint64_t bytes = 0;
};

struct BackupRestoreSummary {
  std::uint64_t lessons_restored = 0;
  std::uint64_t lessons_renamed = 0;
  std::uint64_t folders_restored = 0;
  std::uint64_t assets_restored = 0;
  std::uint64_t dropped_pictures = 0;  // pictures of the package the picture check refused, left out
  std::vector<SkippedLesson> skipped;  // by their ids in the package
};

// How far the running export has come: lessons written of those listed, and
// the bytes of the entries put in the package so far (before compression).
struct BackupExportProgress {
  bool running = false;
  std::uint64_t lessons_done = 0;
  std::uint64_t lessons_total = 0;
  std::uint64_t bytes = 0;
};

nlohmann::ordered_json skipped_lessons_json(const std::vector<SkippedLesson>& skipped);
nlohmann::ordered_json backup_export_summary_json(const BackupExportSummary& summary);
nlohmann::ordered_json backup_export_progress_json(const BackupExportProgress& progress);
nlohmann::ordered_json backup_restore_summary_json(const BackupRestoreSummary& summary);

// What the finishing of a cut-off restore could not deal with: where it was
// left (the lesson staged, the staging folder or file kept as found), and
// why.
struct RestoreLeftover {
  std::filesystem::path where;
  AppError error;
};

// The file the export writes before it moves it onto `target` sits beside
// it, in a folder another account may write to: a NewFile (util/new_file.h)
// whose name is the stem here (the target's name without its extension, and
// " (chưa xong) ", "unfinished"), six random letters or digits, and
// ".vellorabackup.tmp", readable by the teacher alone. It is removed when
// the export fails or stops; a process killed midway leaves it, its name
// saying what it is, and the next export to the same name removes it.
inline constexpr std::string_view kUnfinishedBackupMark = " (chưa xong) ";
inline constexpr std::string_view kUnfinishedBackupSuffix = ".vellorabackup.tmp";
std::string backup_temp_stem(const std::filesystem::path& target);

class BackupService {
 public:
  // An export stops between two entries once `closing` closes: a package
  // can take minutes, and the program's close waits only so long.
  BackupService(std::filesystem::path data_dir, LibraryService& library, LessonStore& lessons, AssetStore& assets,
                BackupLimits limits, ClosingWatch closing = {});

  // Stopped by the close, it answers E_IO with the detail "cancelled".
  Result<BackupExportSummary> export_backup(IndexDb& db, const std::filesystem::path& target, std::int64_t now);
  // Answers from any thread without the library lock, while an export runs
  // or not; the figures of one answer may be a step apart from each other.
  BackupExportProgress export_progress() const;
  // What the finishing of an earlier restore, which it does first, left
  // goes to `unfinished` when given.
  Result<BackupRestoreSummary> restore_backup(IndexDb& db, const std::filesystem::path& package, std::int64_t now,
                                              std::vector<RestoreLeftover>* unfinished = nullptr);
  // Start-up, before the lesson folders are reconciled with the index, and
  // each restore first: moves into place the lessons of a restore whose
  // rows were committed, and removes what a restore staged before its
  // commit. Each leftover is dealt with on its own, and nothing of a
  // lesson's is thrown away:
  //  - a committed lesson whose place something else holds comes in beside
  //    it under a free id ("<id>_r<n>", the id inside its document too),
  //    taking its row along; what held the place is left to start-up's
  //    reconciliation, as any folder without a row;
  //  - a file, link or other non-folder under a staging name is renamed
  //    aside ("<name>.aside-<n>"), never opened;
  //  - a committed lesson that cannot be moved stays staged, for the next
  //    start or restore to try again.
  // Gives every leftover it could not deal with, once everything else is
  // done: none when all was finished, or no restore was cut off.
  std::vector<RestoreLeftover> finish_interrupted_restore(IndexDb& db);

  // Test seam: called at each step of a restore's writing; an error it
  // returns fails the restore there, as a failing disk would.
  enum class RestoreStep { Staged, Committed, Moved };
  using RestoreProbe = std::function<Status(RestoreStep step, std::string_view lesson_id)>;
  void set_restore_probe(RestoreProbe probe);
  // Test seam: called on the export's thread each time a lesson is wholly
  // in the package, with the progress as it then stands.
  using ExportProbe = std::function<void(const BackupExportProgress& progress)>;
  void set_export_probe(ExportProbe probe);

 private:
  const std::filesystem::path data_dir_;
  LibraryService& library_;
  LessonStore& lessons_;
  AssetStore& assets_;
  const BackupLimits limits_;
  const ClosingWatch closing_;
  RestoreProbe probe_;
  ExportProbe export_probe_;
  std::atomic<bool> exporting_{false};
  std::atomic<std::uint64_t> lessons_done_{0};
  std::atomic<std::uint64_t> lessons_total_{0};
  std::atomic<std::uint64_t> bytes_written_{0};

  Status probe(RestoreStep step, std::string_view lesson_id) const;
  // `held`: the package's file, open until it has its final mode and name.
  Result<BackupExportSummary> write_package(IndexDb& db, const std::filesystem::path& target, NewFile& temp,
                                            const UniqueFd& held, std::int64_t now);
};

}  // namespace vellora
