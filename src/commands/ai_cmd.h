// The AI commands: keys, consent, usage figures and cancellation.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_ai_commands(CommandTable& table);

}  // namespace vellora
