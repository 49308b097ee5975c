// The data folder is the user's alone.
//
// It holds the lessons, the logs and the class rosters with the students'
// names, so no other local account may enter it: it is made 0700, whatever
// the umask. The program's own default folder, which an older version made
// 0755 under the usual umask, is closed to others once this process holds
// it, when it belongs to this user; its owner's own bits, and the files
// inside, are left as they are (a folder closed to others keeps its files
// from them too). A folder the user names is the user's to share: one that
// is there already keeps its mode (a group's 2775 folder stays so).
#pragma once

#include <filesystem>

#include "error/app_error.h"

namespace vellora {

// Creates the folder 0700, and any missing parent as usual; a folder already
// there is no error and keeps its mode.
Status create_private_folder(const std::filesystem::path& dir);

// Takes the group's and others' bits off the open folder `fd` when this user
// owns it; a folder of another owner, or one whose mode cannot be changed (a
// read-only disk), stays as it is.
void close_folder_to_others(int fd);

}  // namespace vellora
