// The AI commands: keys, consent, usage figures, cancellation, the
// questions and the command-line tools' status.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_ai_commands(CommandTable& table);

}  // namespace vellora
