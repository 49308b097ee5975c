// The lesson and folder commands: lessons, the library list, search,
// folders and the trash.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_lesson_commands(CommandTable& table);

}  // namespace vellora
