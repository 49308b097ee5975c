// Starting the installed program in place of this process, once it has
// closed: the same process id, its arguments as it was started with them,
// the file now at the program's path.
//
// Every descriptor this program opens is close-on-exec (the data folder's
// lock, the single-instance name, sockets and files), so the new program
// finds the folder and the name free, as after an exit.
#pragma once

#include <filesystem>

namespace vellora {

// Replaces this process with `program`, given this process's own arguments
// (from /proc/self/cmdline, the first one replaced by `program`). Returns
// only when that failed: then it says why on standard error and gives the
// exit status for it.
int exec_program_again(const std::filesystem::path& program);

}  // namespace vellora
