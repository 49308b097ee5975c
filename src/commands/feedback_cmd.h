// The feedback commands: submission, and the queue's list, retry and clear.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_feedback_commands(CommandTable& table);

}  // namespace vellora
