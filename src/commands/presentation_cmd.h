// The presentation import command.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_presentation_commands(CommandTable& table);

}  // namespace vellora
