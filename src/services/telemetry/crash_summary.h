// The one crash summary kept on the machine, "logs/last-crash.json" in the
// data folder: the last panic of the core or the last error the front end
// reported, whichever came later. It is never sent anywhere.
//
// Promises: every text from the failure or the front end is redacted before
// it is stored; the file is replaced whole by an atomic write, so a reader
// sees one complete summary or none; the panic hook takes no lock of the
// system, writes nothing to the command log, drops its own write failures
// and always passes the panic on to the hook that was in place before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/config/app_version.h"
#include "util/panic.h"

namespace vellora {

// Stored summaries carry the original product's platform literal.
inline constexpr const char* kCrashPlatform = "windows";
inline constexpr const char* kCorePanicSource = "core_panic";
inline constexpr const char* kFrontendErrorSource = "frontend_error";

struct CrashSummary {
  std::int64_t timestamp_ms = 0;
  std::string source;
  std::string app_version;
  std::string platform;
  std::optional<std::string> location;
  std::string message;

  bool operator==(const CrashSummary&) const = default;
};

// Pretty-printed with two spaces, no trailing newline: the stored form.
std::string crash_summary_file_form(const CrashSummary& summary);
// Compact, without any white space: the form replies carry.
std::string crash_summary_reply_form(const CrashSummary& summary);
// The reply form as a value, for replies that carry a summary inside them.
nlohmann::ordered_json crash_summary_json(const CrashSummary& summary);
// Nothing when the text is not exactly one valid summary object.
std::optional<CrashSummary> parse_crash_summary(std::string_view text);

std::filesystem::path crash_summary_path(const std::filesystem::path& data_dir);

Status write_crash_summary(const std::filesystem::path& data_dir, const CrashSummary& summary);
std::optional<CrashSummary> last_crash_read(const std::filesystem::path& data_dir);
Status last_crash_clear(const std::filesystem::path& data_dir);

// Builds the summary of a front-end error (trimmed, redacted, cut) and stores it.
Result<CrashSummary> telemetry_record_error_body(const std::filesystem::path& data_dir, std::string_view module,
                                                 std::string_view code, std::string_view detail, std::int64_t now_ms);

// The summary of a panic at `now_ms`: redacted location and message, the
// message cut to 400 characters.
CrashSummary panic_summary(const PanicInfo& info, std::int64_t now_ms);

// Installs the crash hook for the whole process, chained to the one before.
void install_panic_hook(const std::filesystem::path& data_dir);

}  // namespace vellora
