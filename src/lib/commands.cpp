#include "lib/core.h"

namespace vellora {

// Each command group adds its commands here as it is built.
void register_all_commands(CommandTable& table) { (void)table; }

}  // namespace vellora
