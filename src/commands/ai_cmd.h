// The AI commands.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_ai_commands(CommandTable& table);

}  // namespace vellora
