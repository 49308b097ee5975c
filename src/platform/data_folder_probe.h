// Whether the data folder takes writes, found by writing.
//
// A folder can be opened, locked and read yet refuse every save: its owner
// is another account, its disk is mounted read-only, or the disk is full.
// Mode bits cannot tell (root passes them all, a read-only mount ignores
// them), so the probe writes a small file of its own in the folder, syncs
// it and removes it again. It touches nothing else in the folder.
//
// A process killed during the probe leaves its file (".write-check-" and
// six random letters or digits). Such leftovers are removed only by the
// process that holds the folder (data_folder_lock.h), so no live probe's
// file is taken away under it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"

namespace vellora {

// Why a folder does not take writes; each asks for its own remedy.
enum class FolderWriteProblem { Permission, ReadOnlyDisk, DiskFull, Other };

struct DataFolderAccess {
  // Nothing when the folder took the probe's write.
  std::optional<FolderWriteProblem> problem;

  bool writable() const { return !problem; }
};

DataFolderAccess probe_data_folder(const std::filesystem::path& dir);

// The files directly in `dir` named as the probe names its own; folders
// under such a name are not the probe's and are left out.
std::vector<std::filesystem::path> list_probe_leftovers(const std::filesystem::path& dir);
// Removes them; what cannot be removed stays, unreported.
void remove_probe_leftovers(const std::filesystem::path& dir);

// "permission", "readOnly", "full", "other": the wire names.
std::string_view folder_write_problem_name(FolderWriteProblem problem);

// A write's failure that means the folder itself refuses writes (no
// permission, a read-only disk); nothing for any other failure.
std::optional<FolderWriteProblem> folder_write_problem_of(const AppError& error);

// The folder as a teacher can find it, even when it was given relative.
std::filesystem::path full_folder_path(const std::filesystem::path& dir);

// What a teacher reads when a save into the folder fails: the folder, that
// it can be read but not saved to, and the remedy for the problem.
std::string unwritable_folder_message(const std::filesystem::path& dir, FolderWriteProblem problem);

// A failure of work in the folder, told again when the folder itself refuses
// writes: then it is E_IO naming the folder (as `unwritable_folder_message`),
// its "kind" the reason, and not retryable, since trying again cannot help
// before the teacher acts. Only failures that a refused write can cause are
// looked into (a file's permission or read-only error, or a failure of the
// index database, whose error keeps no reason), and a probe of the folder
// decides; any other failure is given back as it was.
// The probe goes to `reached` (the folder as the process reaches it, see
// DataFolderLock::held_path); the message names `dir`.
AppError explain_refused_write(const std::filesystem::path& dir, const std::filesystem::path& reached, AppError error);
inline AppError explain_refused_write(const std::filesystem::path& dir, AppError error) {
  return explain_refused_write(dir, dir, std::move(error));
}

}  // namespace vellora
