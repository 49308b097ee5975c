// The usage-event and crash-summary commands.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_telemetry_commands(CommandTable& table);

}  // namespace vellora
