// The handwriting recognition commands.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_recognition_commands(CommandTable& table);

}  // namespace vellora
