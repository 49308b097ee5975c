// The feedback commands: submission, and the queue's list, retry and clear.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_feedback_commands(CommandTable& table);

}  // namespace vellora
