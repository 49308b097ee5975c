// The commands of the teacher's own data: backup export and restore.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_account_commands(CommandTable& table);

}  // namespace vellora
