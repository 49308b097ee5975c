// The update commands: update_check, update_install, update_open_url.
#pragma once

#include "commands/command_context.h"
#include "services/update/update_service.h"

namespace vellora {

void register_update_commands(CommandTable& table);

// The work of `update_check`: the check, then, only when the control fields
// verified, the remote flags stored under the library lock. A lock that
// cannot be taken and a failed store are dropped: the check still answers.
Result<UpdateCheckResult> update_check_and_store(AppState& state, const UpdateService& updates,
                                                 bool allow_loopback_http, std::int64_t checked_at_ms);

}  // namespace vellora
