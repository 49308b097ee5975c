// The commands of the teacher's own data: backup export and restore, and
// the class rosters of the name picker, and the erasure of local data.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_account_commands(CommandTable& table);

}  // namespace vellora
