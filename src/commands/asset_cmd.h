// The asset and picked-file commands: storing and reading lesson assets,
// the open and save dialogs, and the bytes of the files chosen in them.
#pragma once

#include "commands/command_context.h"

namespace vellora {

void register_asset_commands(CommandTable& table);

}  // namespace vellora
