#include "lib/core.h"

#include "commands/account_cmd.h"
#include "commands/ai_cmd.h"
#include "commands/asset_cmd.h"
#include "commands/lesson_cmd.h"
#include "commands/models3d_cmd.h"
#include "commands/presentation_cmd.h"

namespace vellora {

// Each command group adds its commands here as it is built.
void register_all_commands(CommandTable& table) {
  register_lesson_commands(table);
  register_asset_commands(table);
  register_presentation_commands(table);
  register_account_commands(table);
  register_ai_commands(table);
  register_models3d_commands(table);
}

}  // namespace vellora
