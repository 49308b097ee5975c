/*
 * Keeps a single crash record, the latest, as a JSON file in the data folder. A front-end error
 * and a core panic both end in the same atomic write, which replaces the record before it, and
 * both have their text redacted first. One table of fields drives writing and reading, so the
 * file, the reply and the parser agree on the keys. Reading gives nothing when the file is missing
 * or does not parse.
 */
#include "services/telemetry/crash_summary.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "services/feedback/redact.h"
#include "util/atomic_file.h"
#include "util/clock.h"
#include "util/json_fields.h"
#include "util/read_file.h"
#include "util/text.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

constexpr auto crash_fields() {
  using S = CrashSummary;
  // These keys are the stored format: renaming one changes the file, the reply and what the parser
  // accepts together.
  return json_fields(json_field("timestampMs", &S::timestamp_ms), json_field("source", &S::source),
                     json_field("appVersion", &S::app_version), json_field("platform", &S::platform),
                     json_field("location", &S::location), json_field("message", &S::message));
}

nlohmann::ordered_json to_json(const CrashSummary& s) { return write_json_fields(s, crash_fields()); }

// Trim, redact, cut: the treatment of every front-end text.
std::string clean(std::string_view text, std::size_t limit) {
  // Redaction comes before the cut, because a cut could leave half of a sensitive text that no
  // longer matches. Trimming first keeps outer blanks from using up the limit, which counts code
  // points, not bytes.
  return std::string(code_point_prefix(redact_text(trim_white_space(text)), limit));
}

}  // namespace

std::string crash_summary_file_form(const CrashSummary& summary) {
  // With `replace`, bytes that are not UTF-8 become U+FFFD; the default handler would throw, and
  // this also runs inside the panic hook.
  return to_json(summary).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json crash_summary_json(const CrashSummary& summary) { return to_json(summary); }

std::string crash_summary_reply_form(const CrashSummary& summary) {
  // An indent of -1 puts the whole object on one line.
  return to_json(summary).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<CrashSummary> parse_crash_summary(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = read_json(text, DuplicateKeys::Refuse);
  if (!parsed) return std::nullopt;
  auto s = read_json_fields<CrashSummary>(*parsed, crash_fields(), "struct CrashSummary");
  if (!s) return std::nullopt;
  return *s;
}

fs::path crash_summary_path(const fs::path& data_dir) { return data_dir / "logs" / "last-crash.json"; }

Status write_crash_summary(const fs::path& data_dir, const CrashSummary& summary) {
  auto path = crash_summary_path(data_dir);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(error_from_io(ec));
  return write_file_atomic(path, crash_summary_file_form(summary));
}

std::optional<CrashSummary> last_crash_read(const fs::path& data_dir) {
  auto bytes = read_file(crash_summary_path(data_dir));
  if (!bytes) return std::nullopt;
  return parse_crash_summary(*bytes);
}

Status last_crash_clear(const fs::path& data_dir) {
  auto path = crash_summary_path(data_dir);
  std::error_code ec;
  // Looks at the link itself, so a link that leads nowhere still counts as present and is removed.
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return {};
  // `remove` can return false with `ec` clear when the file has gone since the check; io_error
  // then serves as the code.
  if (!fs::remove(path, ec) || ec) return fail(error_from_io(ec ? ec : std::make_error_code(std::errc::io_error)));
  return {};
}

Result<CrashSummary> telemetry_record_error_body(const fs::path& data_dir, std::string_view module,
                                                 std::string_view code, std::string_view detail, std::int64_t now_ms) {
  std::string m = clean(module, 64);
  std::string c = clean(code, 48);
  std::string d = clean(detail, 400);
  // Code "E_IO" with detail "disk full" gives "[E_IO] disk full"; without a code the detail stands
  // alone. The message holds at most 48 + 400 + 3 = 451 code points.
  CrashSummary s{now_ms,
                 kFrontendErrorSource,
                 kAppVersion,
                 kCrashPlatform,
                 m.empty() ? std::nullopt : std::optional<std::string>(m),
                 c.empty() ? d : "[" + c + "] " + d};
  if (auto written = write_crash_summary(data_dir, s); !written) return fail(written.error());
  return s;
}

CrashSummary panic_summary(const PanicInfo& info, std::int64_t now_ms) {
  std::string location = redact_text(info.file + ":" + std::to_string(info.line));
  std::string message = std::string(code_point_prefix(redact_text(info.message), 400));
  return CrashSummary{now_ms, kCorePanicSource, kAppVersion, kCrashPlatform, std::move(location), std::move(message)};
}

void install_panic_hook(const fs::path& data_dir) {
  // The hook needs its predecessor, which is known only once the hook is set, so both share this
  // cell, filled afterwards.
  auto previous = std::make_shared<PanicHook>();
  *previous = set_panic_hook([data_dir, previous](const PanicInfo& info) {
    // A summary that cannot be stored is dropped: the hook must not fail.
    try {
      (void)write_crash_summary(data_dir, panic_summary(info, now_ms()));
    } catch (...) {
    }
    // Runs even when the write threw, so an earlier hook still gets its turn.
    if (*previous) (*previous)(info);
  });
}

}  // namespace vellora
