// The commands of the teacher's own data: backup export and restore, and
// the class rosters of the name picker, and the erasure of local data.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_account_commands(CommandTable& table);

}  // namespace vellora
