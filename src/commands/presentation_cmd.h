// The presentation import command.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_presentation_commands(CommandTable& table);

}  // namespace vellora
