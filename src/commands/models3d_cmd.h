// The 3-D model commands: the cache listing, a dataset model fetched into a
// lesson, a picked USD file converted into a lesson.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_models3d_commands(CommandTable& table);

}  // namespace vellora
