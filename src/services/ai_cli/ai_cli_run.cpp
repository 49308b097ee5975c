/*
 * Builds the environment and command for a child AI tool, runs it under a deadline, and turns the
 * way it ended into output text or an AppError. ai_cli_command fills a ChildCommand through
 * ai_cli_child_env, the caller adds the arguments, and ai_cli_run_with_timeout hands it to
 * run_child. PATH travels from ai_cli_path_env through AiCliEnvironment::path into the child's
 * environment.
 */
#include "services/ai_cli/ai_cli_run.h"

#include <cstdlib>

#include "util/text.h"

namespace vellora {

namespace {

// Only the part before '=' is compared, so "openai_api_key=x" matches OPENAI_API_KEY; an entry
// without '=' is compared whole.
bool is_stripped(std::string_view entry) {
  auto name = lower_ascii(entry.substr(0, entry.find('=')));
  for (auto stripped : kAiCliStrippedVariables)
    if (name == lower_ascii(stripped)) return true;
  return false;
}

}  // namespace

const std::string& ai_cli_path_env() {
  static const std::string path = [] {
    const char* value = std::getenv("PATH");
    if (!value || !is_valid_utf8(value)) return std::string();
    return std::string(value);
  }();
  return path;
}

std::vector<std::string> ai_cli_child_env(const std::vector<std::string>& base, std::string_view path) {
  std::vector<std::string> out;
  out.reserve(base.size() + 1);
  for (const auto& entry : base) {
    // The inherited PATH is dropped too, so the push after the loop leaves one PATH= entry instead
    // of two that could disagree.
    if (is_stripped(entry) || entry.starts_with("PATH=")) continue;
    out.push_back(entry);
  }
  out.push_back("PATH=" + std::string(path));
  return out;
}

AiCliEnvironment AiCliEnvironment::from_process() {
  // base_env stays none here, so ai_cli_command reads the process environment afresh for each
  // command it builds.
  AiCliEnvironment env;
  if (const char* home = std::getenv("HOME")) env.home = std::filesystem::path(home);
  env.path = ai_cli_path_env();
  return env;
}

ChildCommand ai_cli_command(const AiCliEnvironment& env, const std::filesystem::path& program,
                            std::optional<std::filesystem::path> working_dir) {
  return ChildCommand{program,
                      {},
                      ai_cli_child_env(env.base_env ? *env.base_env : current_environment(), env.path),
                      std::move(working_dir)};
}

AppError ai_cli_cancelled_error() {
  return with_detail_flag(app_error_new(ErrorCode::Timeout, "Đã huỷ yêu cầu AI"), "cancelled", true);
}

AppError ai_cli_timeout_error(std::chrono::milliseconds timeout) {
  // The message carries the seconds as text and the detail as a number: 120000 ms gives timeoutSec
  // 120.0.
  return with_detail_number(
      app_error_new(ErrorCode::Timeout, "AI không trả lời trong " + seconds_text(timeout) + " giây"), "timeoutSec",
      static_cast<double>(timeout.count()) / 1000.0);
}

Result<AiCliOutput> ai_cli_run_with_timeout(const AiCliEnvironment& env, const ChildCommand& command,
                                            std::optional<std::string> input, std::chrono::milliseconds timeout,
                                            const std::shared_ptr<std::atomic<bool>>& cancel) {
  ChildRunOptions options;
  options.input = std::move(input);
  options.stdout_max_bytes = kAiCliOutputMaxBytes;
  options.stderr_max_bytes = kAiCliOutputMaxBytes;
  options.timeout = timeout;
  options.cancel = cancel;
  options.drain_timeout = env.drain_timeout;
  options.closing = env.closing;
  auto run = run_child(command, options);
  switch (run.end) {
    case ChildEnd::Cancelled: return fail(ai_cli_cancelled_error());
    case ChildEnd::TimedOut: return fail(ai_cli_timeout_error(timeout));
    case ChildEnd::StartFailed:
      return fail(AppError{ErrorCode::Unsupported, "Không chạy được lệnh AI trên máy", false, {}});
    case ChildEnd::WaitFailed: return fail(app_error_new(ErrorCode::Io, "Mất liên lạc với tiến trình AI"));
    // Both ends count as a finished run: after a non-zero exit or a signal the caller still gets
    // the output, which may explain the failure.
    case ChildEnd::Exited:
    case ChildEnd::Signaled: break;
  }
  return AiCliOutput{utf8_lossy(run.out), run.exited_zero(), utf8_lossy(run.err)};
}

}  // namespace vellora
