// Feedback: a report checked, redacted and posted to the feedback server,
// or queued when the server limits, is busy or cannot be reached; and the
// retry run that sends the queue again.
//
// Promises:
//  - a report is posted only to an endpoint under one of the two trusted
//    base addresses of the configuration;
//  - what leaves the machine has passed through redact_text: the message
//    and the log lines of the diagnostics block; the payload is at most
//    60,000 bytes, keys in byte order;
//  - a send waits at most the configured time, follows no redirect and
//    reads at most the configured answer size; it never fails otherwise,
//    every answer is one of five outcomes;
//  - the post happens before the queue lock is taken; a retry run holds it
//    across all its sends, one at a time, and never the library lock;
//  - the device identifier is read or created under its own lock, taken
//    alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/feedback/feedback_queue.h"
#include "util/closing_flag.h"

namespace vellora {

// Where reports go and how long a send may take; from the configuration.
struct FeedbackServer {
  // Scheme, host and "/": the production server's and the test server's.
  std::string production_base;
  std::string test_base;
  std::chrono::milliseconds send_timeout{10'000};
  std::uint64_t max_answer_bytes = 10'485'760;
  // The core's closing ends a send under way.
  ClosingWatch closing;

  // The production endpoint, the one every caller posts to.
  std::string endpoint() const { return production_base + "v1/feedback"; }
};

inline constexpr std::size_t kFeedbackPayloadMaxBytes = 60'000;
inline constexpr std::size_t kFeedbackRecentLogLines = 20;
// Sends a report may take in all, its submission's own included.
inline constexpr std::uint32_t kFeedbackMaxAttempts = 10;

struct FeedbackSubmitInput {
  std::string category;
  std::string message;
  std::optional<std::uint8_t> rating;
  bool include_diagnostics = false;
  std::optional<std::string> screen;
  std::optional<std::string> app_mode;
};

// Decodes the command's `input`; the reason text when it does not decode.
std::expected<FeedbackSubmitInput, std::string> decode_feedback_submit_input(const nlohmann::json& value);

struct FeedbackSubmitResult {
  std::string status;  // "sent" or "queued"
  std::optional<std::string> feedback_id;
  std::string client_id;
  bool queued = false;
  bool idempotent = false;
  std::uint64_t queue_size = 0;
  std::string message;

  bool operator==(const FeedbackSubmitResult&) const = default;
};

nlohmann::ordered_json feedback_submit_result_json(const FeedbackSubmitResult& result);

struct FeedbackRetryResult {
  std::uint64_t sent = 0;
  std::uint64_t remaining = 0;
  std::vector<std::string> errors;

  bool operator==(const FeedbackRetryResult&) const = default;
};

nlohmann::ordered_json feedback_retry_result_json(const FeedbackRetryResult& result);

struct FeedbackSendOutcome {
  enum class Kind { Accepted, RateLimited, KeptForLater, Malformed, Refused };
  Kind kind = Kind::KeptForLater;
  // Accepted: the server's identifier and idempotent flag.
  std::optional<std::string> feedback_id;
  bool idempotent = false;
  // Rate-limited and kept for later: the text for the user.
  std::string text;
  // Malformed (E_INPUT) and refused (E_PROVIDER).
  AppError error;
};

// The endpoint trimmed, when it begins with a trusted base address.
Result<std::string> feedback_check_endpoint(std::string_view endpoint, const FeedbackServer& server);
// Trimmed, reduced to ASCII letters, digits, "-", "." and "_", at most 48;
// nothing when that leaves nothing.
std::optional<std::string> feedback_context_value(const std::optional<std::string>& value);
// A prefix, "_" and 32 hexadecimal digits of 16 random bytes.
Result<std::string> random_prefixed_id(std::string_view prefix);
// The device identifier file "feedback_device_id" of a data folder. It is
// read or created under one lock, so two first reports at once send the
// same identifier and never rename each other's half-written file.
class DeviceIdFile {
 public:
  explicit DeviceIdFile(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  // The stored identifier when valid; otherwise a new one, written.
  Result<std::string> ensure();

 private:
  const std::filesystem::path data_dir_;
  std::mutex mutex_;
};
// The last 20 lines of the text, redacted, in file order.
std::vector<std::string> recent_log_lines(std::string_view text);
// The payload of a report (the item's client id, category, rating, message,
// diagnostics flag, screen and mode) from this device; the diagnostics block
// reads the command log as it stands now.
Result<std::string> feedback_build_payload(const QueuedFeedbackItem& report, std::string_view device_id,
                                           const std::filesystem::path& logs_dir);
FeedbackSendOutcome feedback_send(std::string_view endpoint, std::string_view payload, const FeedbackServer& server);

class FeedbackService {
 public:
  FeedbackService(std::filesystem::path data_dir, std::filesystem::path logs_dir, FeedbackServer server)
      : data_dir_(data_dir),
        logs_dir_(std::move(logs_dir)),
        server_(std::move(server)),
        device_id_(data_dir),
        queue_(std::move(data_dir)) {}

  // Checks, redacts, posts and, when the server cannot take it now, queues.
  Result<FeedbackSubmitResult> submit(const FeedbackSubmitInput& input, std::string_view endpoint, std::int64_t now_ms);
  // Sends the queue again under its lock and saves what is left.
  Result<FeedbackRetryResult> retry(std::string_view endpoint);

  FeedbackQueue& queue() { return queue_; }
  const FeedbackServer& server() const { return server_; }

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path logs_dir_;
  FeedbackServer server_;
  DeviceIdFile device_id_;
  FeedbackQueue queue_;
};

}  // namespace vellora
