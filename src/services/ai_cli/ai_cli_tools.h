// The AI command-line tools a teacher may have installed and logged into with
// a subscription: which they are, where they are found, whether they are
// logged in, and the answer to one question through one of them.
//
// Promises:
//  - nothing is kept between calls: every status and every question searches
//    and probes anew, so a tool installed or logged in meanwhile is seen;
//  - a tool is found by its bare name as a regular file with an execute bit
//    (links followed), in a fixed order of folders: the per-user install
//    folders under HOME, three fixed folders, then PATH (":"-separated);
//  - the search and the probe never fail: a tool that is missing, silent,
//    failing or unreadable is reported as not installed or not logged in;
//  - a question runs in a fresh folder of its own (mode 0700) that is removed
//    with everything in it on every way out, and the prompt only ever goes to
//    the tool's standard input, never into an argument;
//  - errors carry no detail and never the tool's own output.
// Every call blocks its thread for a child's run; no lock is taken.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/ai_cli/ai_cli_run.h"

namespace vellora {

bool is_ai_cli_provider(std::string_view id);
std::string_view ai_cli_label(std::string_view id);
Result<std::string_view> ai_cli_command_name(std::string_view id);
std::string ai_cli_login_hint(std::string_view id);

struct AiCliStatus {
  std::string provider;
  std::string label;
  bool installed = false;
  std::optional<std::string> path;
  std::optional<bool> logged_in;
  std::optional<std::string> plan;
  std::string detail;
};

nlohmann::ordered_json serialize_ai_cli_status(const AiCliStatus& status);

// The folders searched for a tool, in their order.
std::vector<std::filesystem::path> ai_cli_search_folders(const AiCliEnvironment& env);

// What the status commands of the tools print, read as the probe reads it.
void read_claude_auth_status(std::string_view out, AiCliStatus& status);
void read_codex_login_status(const AiCliOutput& output, AiCliStatus& status);

Status check_ai_cli_model(std::string_view model);

struct AiCliInvocation {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> answer_file;
};

Result<AiCliInvocation> build_ai_cli_invocation(std::string_view provider, const std::filesystem::path& executable,
                                                const std::filesystem::path& folder, std::string_view model);

// The same path when the file exists and holds at most 2 MiB.
std::optional<std::filesystem::path> answer_file_within_limit(const std::optional<std::filesystem::path>& answer_file);

Result<std::string> parse_ai_cli_answer(std::string_view provider, const AiCliOutput& output,
                                        const std::optional<std::string>& answer_file_text);

AppError classify_ai_cli_error(std::string_view provider, std::string_view out, std::string_view err);

// The name of a question's folder: "vellora-ai-" with the request id's safe
// characters, the process id, the time in nanoseconds and a counter.
std::string ai_cli_question_folder_name(std::string_view request_id, long pid, std::int64_t time_ns,
                                        std::uint64_t counter);

class AiCliTools {
 public:
  explicit AiCliTools(AiCliEnvironment env) : env_(std::move(env)) {}

  const AiCliEnvironment& environment() const { return env_; }

  std::optional<std::filesystem::path> find_executable(std::string_view name) const;
  // The record of an installed tool; runs its status command (not agy's).
  AiCliStatus probe(std::string_view id, const std::filesystem::path& executable) const;
  AiCliStatus status_for(std::string_view id) const;
  // claude_cli, codex_cli, agy_cli, one after the other.
  std::vector<AiCliStatus> probe_all() const;

  // One question: the answer exactly as the tool gave it, or the error.
  Result<std::string> ask(std::string_view provider, std::string_view model, std::string_view request_id,
                          std::string_view prompt, const std::shared_ptr<std::atomic<bool>>& cancel) const;

 private:
  AiCliEnvironment env_;
  // Questions through the same tool may start in one nanosecond: the count
  // keeps their folders apart.
  mutable std::atomic<std::uint64_t> questions_started_{0};
};

}  // namespace vellora
