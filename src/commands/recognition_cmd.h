// The handwriting recognition commands.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_recognition_commands(CommandTable& table);

}  // namespace vellora
