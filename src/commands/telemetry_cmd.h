// The usage-event and crash-summary commands.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_telemetry_commands(CommandTable& table);

}  // namespace vellora
