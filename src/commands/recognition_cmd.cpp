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
  Result<IpcReply> reply = *done ? Result<IpcReply>(IpcReply::json(hw_recognize_result_to_json(**done)))
                                 : Result<IpcReply>(fail(done->error()));
  log_result(ctx, started, reply);
  return reply ? std::move(*reply) : IpcReply::error(reply.error());
}

IpcReply hw_capabilities(CommandContext& ctx) {
  return IpcReply::json(hw_capabilities_to_json(ctx.state.recognition.ocr_capabilities()));
}

}  // namespace

void register_recognition_commands(CommandTable& table) {
  // Reads no file of the data folder; its log line is checked as the frame's.
  table.add("hw_recognize", hw_recognize);
  // Asks the engine what it can read: nothing of the data folder.
  table.add("hw_capabilities", hw_capabilities);
}

}  // namespace vellora
