// `hw_recognize` waits for its job on the blocking pool without the library
// lock. Its log line is written only for a job that came back, and times only
// what follows it: how long a picture took to read is the result's own
// `latencyMs`. `hw_capabilities` asks the engine in its own task and logs
// nothing; the front end calls it whenever it needs to know.
#include "commands/recognition_cmd.h"

#include <chrono>

namespace vellora {

namespace {

// The blocking job; the picture is released when it ends.
Result<HwRecognizeResult> hw_recognize_task(const HandwritingRecognizer& recognizer, std::string image, bool formula) {
  return recognizer.hw_recognize_strokes(image, formula);
}

IpcReply hw_recognize(CommandContext& ctx) {
  if (!ctx.request.raw) return IpcReply::error(app_error_input("Cần ảnh PNG dạng nhị phân"));
  auto header = ctx.request.headers.find("x-formula");
  bool formula = header != ctx.request.headers.end() && header->second == "1";
  const HandwritingRecognizer& recognizer = ctx.state.recognition;
  auto done =
      await_blocking<Result<HwRecognizeResult>>(ctx, [&recognizer, image = ctx.request.body, formula]() mutable {
        return hw_recognize_task(recognizer, std::move(image), formula);
      });
  if (!done) return IpcReply::error(app_error_new(ErrorCode::Io, "Luồng nhận dạng bị dừng"));
  auto started = std::chrono::steady_clock::now();
  IpcReply reply = *done ? IpcReply::json(hw_recognize_result_to_json(**done)) : IpcReply::error(done->error());
  std::string_view code = *done ? std::string_view("OK") : error_code_name(done->error().code);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ctx.state.command_log.log_command(ctx.state.clock->wall_ms(), ctx.name, code,
                                    static_cast<std::uint64_t>(elapsed.count()));
  return reply;
}

IpcReply hw_capabilities(CommandContext& ctx) {
  return IpcReply::json(hw_capabilities_to_json(ctx.state.recognition.ocr_capabilities()));
}

}  // namespace

void register_recognition_commands(CommandTable& table) {
  table.add("hw_recognize", hw_recognize);
  table.add("hw_capabilities", hw_capabilities);
}

}  // namespace vellora
