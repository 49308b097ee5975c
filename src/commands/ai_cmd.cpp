#include "commands/ai_cmd.h"

#include "services/ai_cli/ai_cli_tools.h"

namespace vellora {

namespace {

// The probes run child processes for seconds, so they go to the blocking
// pool; the command's own logged body starts only once they are done.
IpcReply ai_cli_status(CommandContext& ctx) {
  const AiCliTools& tools = ctx.state.ai_cli;
  auto probed = run_blocking(
      ctx,
      [&tools]() -> Result<IpcReply> {
        auto array = nlohmann::ordered_json::array();
        for (const auto& status : tools.probe_all()) array.push_back(serialize_ai_cli_status(status));
        return IpcReply::json(array);
      },
      "Luồng kiểm gói đăng ký bị dừng");
  if (!probed) return IpcReply::error(probed.error());
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> { return std::move(*probed); });
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  // AI command-line tools.
  table.add("ai_cli_status", ai_cli_status);
}

}  // namespace vellora
