// `import_presentation` runs in its own command task: no library lock, no
// blocking pool; the token registry and the command log take their own locks.
#include "commands/presentation_cmd.h"

namespace vellora {

void register_presentation_commands(CommandTable& table) {
  table.add("import_presentation", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    auto lesson_id = args.required<std::string>("lessonId");
    auto token = args.required<std::string>("token");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      auto json = ctx.state.presentations.import_presentation(lesson_id, token);
      if (!json) return fail(json.error());
      return IpcReply{IpcReply::Kind::Json, std::move(*json), {}, {}};
    });
  });
}

}  // namespace vellora
