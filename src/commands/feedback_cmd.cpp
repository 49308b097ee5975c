// Submission and retry wait on the network for up to ten seconds per send,
// so they run on the blocking pool; a job that ends by a panic answers
// E_BUSY and writes no command-log line. List and clear run in their task.
// None of them takes the library lock.
#include "commands/feedback_cmd.h"

#include "services/feedback/feedback.h"
#include "util/strict_json.h"

namespace vellora {

namespace {

IpcReply run_feedback_job(CommandContext& ctx, std::function<Result<IpcReply>()> job, const char* crash_message) {
  return run_logged_blocking(ctx, std::move(job), app_error_new(ErrorCode::Busy, crash_message));
}

IpcReply feedback_submit(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  // A key given twice is refused rather than settled by "last one wins".
  if (!ctx.request.body.empty()) {
    if (auto strict = read_json(ctx.request.body, DuplicateKeys::Refuse); !strict) {
      args.refuse("input", strict.error().reason);
    }
  }
  auto decoded = decode_feedback_submit_input(args.required<nlohmann::json>("input"));
  if (!decoded) args.refuse("input", decoded.error());
  auto& service = ctx.state.feedback;
  auto now = ctx.state.clock->wall_ms();
  return run_feedback_job(
      ctx,
      [&service, input = std::move(*decoded), now]() -> Result<IpcReply> {
        auto result = service.submit(input, service.server().endpoint(), now);
        if (!result) return fail(result.error());
        return IpcReply::json(feedback_submit_result_json(*result));
      },
      "Tác vụ gửi phản hồi bị gián đoạn");
}

IpcReply feedback_queue_retry(CommandContext& ctx) {
  auto& service = ctx.state.feedback;
  return run_feedback_job(
      ctx,
      [&service]() -> Result<IpcReply> {
        auto result = service.retry(service.server().endpoint());
        if (!result) return fail(result.error());
        return IpcReply::json(feedback_retry_result_json(*result));
      },
      "Tác vụ gửi lại phản hồi bị gián đoạn");
}

IpcReply feedback_queue_list(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto items = ctx.state.feedback.queue().load();
    if (!items) return fail(items.error());
    return IpcReply::json(feedback_queue_json(*items));
  });
}

IpcReply feedback_queue_clear(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    if (auto cleared = ctx.state.feedback.queue().clear(); !cleared) return fail(cleared.error());
    return IpcReply::json(nullptr);
  });
}

}  // namespace

void register_feedback_commands(CommandTable& table) {
  table.add("feedback_submit", feedback_submit);
  table.add("feedback_queue_list", feedback_queue_list);
  table.add("feedback_queue_retry", feedback_queue_retry);
  table.add("feedback_queue_clear", feedback_queue_clear);
}

}  // namespace vellora
