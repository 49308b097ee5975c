// The asset and picked-file commands: storing and reading lesson assets,
// the open and save dialogs, and the bytes of the files chosen in them.
#pragma once

#include "ipc/dispatcher.h"

namespace vellora {

void register_asset_commands(CommandTable& table);

}  // namespace vellora
