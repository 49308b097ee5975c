// The presentation import command.
#pragma once

#include "ipc/dispatcher.h"
#include "services/pptx/presentation_import.h"

namespace vellora {

void register_presentation_commands(CommandTable& table, PresentationImportLimits limits = {});

}  // namespace vellora
