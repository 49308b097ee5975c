// The start-up repairs of a data folder. A process that ended midway (killed,
// a power cut) leaves work half-done; the next process to hold the folder
// finishes, undoes or removes it before anything else works there. The
// steps run in this order, each for a reason:
//
//  1. The folder's lock is taken (AppState::create) before anything in the
//     folder is opened: beside a live process, its work in progress would
//     look like leftovers to repair. Every step below takes the lock as a
//     parameter, so none can run without it.
//  2. The program's default folder is closed to other accounts (a folder
//     the user named keeps its mode), and what a killed process
//     left goes: the write probe's file, unfinished 3-D model work, a
//     downloaded update already installed. Only now, since no other
//     process works here.
//  3. The write probe: once the folder is ours, so its file meets no other
//     process's repairs, and before the index, so a folder that refuses
//     writes is still opened and read (the home screen says so).
//  4. The index opens; a corrupt one is set aside under its time and made
//     anew. Every later step reads and writes rows.
//  5. A restore cut off is finished or undone, under the library lock
//     (`IndexDb&` proves it): before reconciliation, which would remove the
//     empty folders that hold its lessons' places.
//  6. Saves and restores of a lesson cut off between their mark and their
//     row are settled: before reconciliation, so the rows it writes read
//     settled files.
//  7. Lesson folders are reconciled with the index: before the purge, so a
//     lesson found on disk is known to the purge.
//  8. Expired trash is purged.
//
// What step 5 cannot finish does not stop the start: it is returned, to be
// logged once the library lock is let go. The failures of steps 6 to 8 are
// dropped; the next start tries again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "platform/data_folder_lock.h"
#include "platform/data_folder_probe.h"
#include "services/backup/backup_service.h"
#include "services/index_db/index_db.h"
#include "services/library/library.h"

namespace vellora {

// The 3-D model cache's folder inside the data folder.
inline constexpr std::string_view kModelCacheFolder = "nvidia-3d-cache";

// What steps 2 to 4 give the state: how the folder takes writes, and its index.
struct HeldFolder {
  DataFolderAccess access;
  IndexDb db;
};

// Something where the index or its log or journal must be that no open
// will turn into a file: a folder, a FIFO, a socket, a device, a link (the
// index's files are never opened through one), whether it leads nowhere,
// in a loop, or to a file elsewhere. A start on such a place fails at
// once, not retryable; the teacher is told what stands there, where, and
// what to do.
struct IndexPlaceNotice {
  std::string reason;
  std::string remedy;
  IoKind kind;       // the error's "kind" detail
  std::string name;  // the file's name, the error's "name" detail
};
// Nothing when `index` is free or holds a regular file of its own.
// `shown`: the same place as the teacher knows it, for what is told.
std::optional<IndexPlaceNotice> index_place_notice(const std::filesystem::path& index,
                                                   const std::filesystem::path& shown);
// The same for the index and each of its side files ("-wal", "-journal"),
// the first found.
std::optional<IndexPlaceNotice> index_files_notice(const std::filesystem::path& index,
                                                   const std::filesystem::path& shown);

// Steps 2 to 4, in `data_dir` as the lock's `held_path` gives it;
// `named_dir` is the folder as the teacher knows it, for what is told.
Result<HeldFolder> open_held_folder(const DataFolderLock& held, const std::filesystem::path& data_dir,
                                    const std::filesystem::path& named_dir, std::int64_t now_ms);

// Steps 6 to 8.
void repair_lessons(const DataFolderLock& held, LibraryService& library, IndexDb& db, std::int64_t now_ms);

// Steps 5 to 8; what the restore could not finish.
std::vector<RestoreLeftover> repair_library(const DataFolderLock& held, BackupService& backup, LibraryService& library,
                                            IndexDb& db, std::int64_t now_ms);

}  // namespace vellora
