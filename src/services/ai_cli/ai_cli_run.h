// How every AI command-line tool is started: the PATH it gets, the
// environment it starts from, and one run under a deadline and a cancel flag.
//
// Promises:
//  - a child never sees the API keys, base addresses or nesting marks of the
//    AI tools that the program itself may carry (`kAiCliStrippedVariables`,
//    compared without regard to case), and always gets PATH set, empty or not;
//  - the PATH text is read from this process once and kept for its life;
//  - each output stream keeps at most 2 MiB and is decoded as UTF-8 with
//    every ill-formed part replaced by U+FFFD;
//  - an exit code other than 0 is no failure here: callers judge the output.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "platform/child_process.h"

namespace vellora {

inline constexpr std::size_t kAiCliOutputMaxBytes = 2'097'152;

inline constexpr std::array<std::string_view, 8> kAiCliStrippedVariables = {
    "ANTHROPIC_API_KEY",      "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "CLAUDECODE",
    "CLAUDE_CODE_ENTRYPOINT", "OPENAI_API_KEY",       "OPENAI_BASE_URL",    "GEMINI_API_KEY",
};

// This process's PATH when it is set and valid UTF-8, else the empty text;
// read on first use only.
const std::string& ai_cli_path_env();

// `base` ("NAME=value" texts) without the stripped variables, with PATH set
// to `path`.
std::vector<std::string> ai_cli_child_env(const std::vector<std::string>& base, std::string_view path);

// What a tool run sees of the machine. The program takes it from the process
// (`from_process`); tests point it at fake tools and short timeouts.
struct AiCliEnvironment {
  std::optional<std::filesystem::path> home;  // the per-user install folders lie under it
  std::vector<std::filesystem::path> fixed_folders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
  std::string path;  // searched for the tools, and every child's PATH
  // What a child's environment starts from; none: this process's own, read
  // when the child starts.
  std::optional<std::vector<std::string>> base_env;
  // Where a question's folder is made; none: the system's temporary folder.
  std::optional<std::filesystem::path> temp_dir;
  std::chrono::milliseconds probe_timeout{10'000};
  std::chrono::milliseconds run_timeout{120'000};
  std::chrono::milliseconds drain_timeout{2'000};
  // The core's closing ends a running tool.
  ClosingWatch closing;

  static AiCliEnvironment from_process();
};

struct AiCliOutput {
  std::string stdout_text;
  bool success = false;  // exit code 0
  std::string stderr_text;
};

// The program with the child environment, and the folder it runs in when
// given; the caller appends the arguments.
ChildCommand ai_cli_command(const AiCliEnvironment& env, const std::filesystem::path& program,
                            std::optional<std::filesystem::path> working_dir);

// Runs the command to its end. `input` is written to its standard input
// (none: the null device). Failures: the cancel flag set before or during
// the run, the deadline passed, the program not started, its state lost.
Result<AiCliOutput> ai_cli_run_with_timeout(const AiCliEnvironment& env, const ChildCommand& command,
                                            std::optional<std::string> input, std::chrono::milliseconds timeout,
                                            const std::shared_ptr<std::atomic<bool>>& cancel);

AppError ai_cli_cancelled_error();
AppError ai_cli_timeout_error(std::chrono::milliseconds timeout);

}  // namespace vellora
