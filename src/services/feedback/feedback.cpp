/*
 * Takes a report from the user's input to an answer: it checks the input, redacts the message,
 * builds a JSON payload, posts it and sorts the server's reply into an outcome. Submitting
 * finishes its checks before it touches disk or network, and opens the queue only once the outcome
 * is known. Retrying works the other way round: it holds the queue lock from load to save and
 * rebuilds each payload from the stored item, so log lines and device identifier are read afresh
 * while the client identifier stays the same. Both paths share the payload builder, the sender and
 * the device identifier file.
 */
#include "services/feedback/feedback.h"

#include <limits>
#include <mutex>

#include "services/config/app_version.h"
#include "services/feedback/redact.h"
#include "util/atomic_file.h"
#include "util/http_client.h"
#include "util/json_fields.h"
#include "util/random.h"
#include "util/read_file.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Both message limits count code points of the trimmed text, not bytes.
constexpr std::size_t kMessageMinChars = 10;
constexpr std::size_t kMessageMaxChars = 5000;
constexpr std::size_t kContextValueMaxChars = 48;

// Written into diagnostics; the build is a beta release when its version says so.
constexpr std::string_view kReleaseChannel =
    std::string_view(kAppVersion).find("-beta") != std::string_view::npos ? "beta" : "stable";

// The one table of JSON names for the command's input; both branches of the decoder read through
// it.
constexpr auto input_fields() {
  using I = FeedbackSubmitInput;
  return json_fields(json_field("category", &I::category), json_field("message", &I::message),
                     json_field("rating", &I::rating), json_field("includeDiagnostics", &I::include_diagnostics),
                     json_field("screen", &I::screen), json_field("appMode", &I::app_mode));
}

// Plain range checks do not depend on the locale, and a byte of a multi-byte UTF-8 character is
// simply false.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Has to accept what ensure() generates: "vld", "_" and 32 hexadecimal digits make 36 characters.
// Without "_" in the set, each call would reject the stored identifier and replace it.
bool valid_device_id(std::string_view id) {
  if (id.size() < 4 || id.size() > 128) return false;
  for (char c : id) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string status_text(std::string_view pattern_head, long status, std::string_view tail) {
  return std::string(pattern_head) + std::to_string(status) + std::string(tail);
}

// The text has two readers: submit shows it to the user and also stores it as the item's last
// error.
FeedbackSendOutcome kept_for_later(std::string text) {
  FeedbackSendOutcome out;
  out.kind = FeedbackSendOutcome::Kind::KeptForLater;
  out.text = std::move(text);
  return out;
}

// Serves both kinds that carry an error. Submit returns that error whole; a retry run keeps only
// its message.
FeedbackSendOutcome refused(FeedbackSendOutcome::Kind kind, ErrorCode code, std::string message) {
  FeedbackSendOutcome out;
  out.kind = kind;
  out.error = app_error_new(code, std::move(message));
  return out;
}

// The status decides the kind; the body only adds an identifier, a flag or a more exact text. An
// unreadable body therefore never turns an accepted report into a failure.
FeedbackSendOutcome classify_answer(long status, std::string_view body) {
  // A body that is not UTF-8 or not JSON counts as no object at all.
  nlohmann::json answer;
  // When either check fails, `answer` stays null, and the is_object tests below treat it as having
  // no members.
  if (is_valid_utf8(body)) {
    if (auto parsed = read_json(body)) answer = std::move(*parsed);
  }
  // A member of another type counts as absent, because get<std::string> on a number, for example,
  // would throw.
  auto string_member = [&](const char* key) -> std::optional<std::string> {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  using Kind = FeedbackSendOutcome::Kind;
  // Missing details are no error here: without a usable body the identifier is empty and the flag
  // false.
  if (status < 400) {
    FeedbackSendOutcome out;
    out.kind = Kind::Accepted;
    out.feedback_id = string_member("id");
    if (answer.is_object()) {
      auto it = answer.find("idempotent");
      out.idempotent = it != answer.end() && it->is_boolean() && it->get<bool>();
    }
    return out;
  }
  // These statuses blame the request itself, so the kind is Malformed: submit does not queue the
  // report, and a retry run drops it at once instead of using up its remaining sends.
  if (status == 400 || status == 411 || status == 413) {
    return refused(Kind::Malformed, ErrorCode::Input,
                   status_text("Máy chủ từ chối định dạng phản hồi (HTTP ", status, ")."));
  }
  // Only the text is special here. Another 403 reaches the last return and gets the same kind with
  // the general message.
  if (status == 403 && string_member("error") == "app_not_registered") {
    return refused(Kind::Refused, ErrorCode::Provider,
                   "Kênh phản hồi Vellora chưa được kích hoạt trên máy chủ (app_not_registered). Bạn có thể sao "
                   "chép nội dung để gửi cho đội phát triển.");
  }
  // Kept apart from the busy statuses below because a retry run stops at this kind, while after a
  // 503 it goes on to the next item.
  if (status == 429) {
    FeedbackSendOutcome out;
    out.kind = Kind::RateLimited;
    out.text = "Gửi quá nhanh (giới hạn tần suất). Đã lưu vào hàng đợi để gửi lại sau.";
    return out;
  }
  if (status >= 500 && status <= 599) {
    return kept_for_later(
        status_text("Máy chủ phản hồi tạm thời bận (HTTP ", status, "). Đã lưu vào hàng đợi gửi lại."));
  }
  // What is left, such as 404, is refused: submit does not queue it, but an item already in the
  // queue may be tried again until its sends run out.
  return refused(Kind::Refused, ErrorCode::Provider, status_text("Không gửi được phản hồi (HTTP ", status, ")."));
}

}  // namespace

std::expected<FeedbackSubmitInput, std::string> decode_feedback_submit_input(const nlohmann::json& value) {
  // A key that is present with null does not take this branch, so the default never hides it.
  if (value.is_object() && !value.contains("includeDiagnostics")) {
    // Absent means false; only a null is refused.
    nlohmann::json with_default = value;
    with_default["includeDiagnostics"] = false;
    return read_json_fields<FeedbackSubmitInput>(with_default, input_fields(), "struct FeedbackSubmitInput");
  }
  // Arrays are allowed only here, since the branch above has already established an object.
  return read_json_fields<FeedbackSubmitInput>(value, input_fields(), "struct FeedbackSubmitInput",
                                               JsonShape::ObjectOrArray);
}

nlohmann::ordered_json feedback_submit_result_json(const FeedbackSubmitResult& r) {
  static constexpr auto fields = json_fields(
      json_field("status", &FeedbackSubmitResult::status), json_field("feedbackId", &FeedbackSubmitResult::feedback_id),
      json_field("clientId", &FeedbackSubmitResult::client_id), json_field("queued", &FeedbackSubmitResult::queued),
      json_field("idempotent", &FeedbackSubmitResult::idempotent),
      json_field("queueSize", &FeedbackSubmitResult::queue_size),
      json_field("message", &FeedbackSubmitResult::message));
  return write_json_fields(r, fields);
}

nlohmann::ordered_json feedback_retry_result_json(const FeedbackRetryResult& r) {
  static constexpr auto fields = json_fields(json_field("sent", &FeedbackRetryResult::sent),
                                             json_field("remaining", &FeedbackRetryResult::remaining),
                                             json_field("errors", &FeedbackRetryResult::errors));
  return write_json_fields(r, fields);
}

Result<std::string> feedback_check_endpoint(std::string_view endpoint, const FeedbackServer& server) {
  // `trimmed` is a view into the caller's text, so the function returns a copy of it.
  std::string_view trimmed = trim_white_space(endpoint);
  // Empty bases would trust everything; a configuration without one trusts nothing there.
  auto under = [&](const std::string& base) { return !base.empty() && trimmed.starts_with(base); };
  // A plain, case-sensitive prefix test. It relies on each base ending in "/": without that, a
  // longer host name starting with the same characters would match too.
  if (!under(server.production_base) && !under(server.test_base)) {
    return fail(app_error_input("Địa chỉ máy chủ phản hồi không nằm trong danh sách tin cậy"));
  }
  return std::string(trimmed);
}

std::optional<std::string> feedback_context_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string kept;
  // Characters outside the set are dropped, not replaced, and do not count towards the 48: "
  // Lesson Editor/2 " becomes "LessonEditor2". Cleaning a cleaned value changes nothing, so submit
  // and the payload builder can both do it.
  for (char c : trim_white_space(*value)) {
    if (kept.size() == kContextValueMaxChars) break;
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_') kept += c;
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

Result<std::string> random_prefixed_id(std::string_view prefix) {
  auto hex = random_hex(16);
  if (!hex) return fail(app_error_new(ErrorCode::Io, "Không tạo được mã định danh ngẫu nhiên"));
  return std::string(prefix) + "_" + *hex;
}

Result<std::string> DeviceIdFile::ensure() {
  // Reading under the lock too: a second caller waits for the first one's
  // identifier instead of making one of its own.
  std::lock_guard lock(mutex_);
  auto path = data_dir_ / "feedback_device_id";
  // A file that is absent, unreadable, not UTF-8 or holds an invalid identifier is handled the
  // same way: a new identifier replaces it.
  if (auto stored = read_file(path); stored && is_valid_utf8(*stored)) {
    std::string_view id = trim_white_space(*stored);
    if (valid_device_id(id)) return std::string(id);
  }
  std::error_code ec;
  fs::create_directories(data_dir_, ec);
  if (ec) return fail(error_from_io(ec));
  auto id = random_prefixed_id("vld");
  if (!id) return fail(id.error());
  // An identifier that could not be stored is not handed out; the next call would make a different
  // one.
  if (auto written = write_file_atomic(path, *id); !written) return fail(written.error());
  return id;
}

// Splits into views first and redacts only the lines it returns. A final line break adds no empty
// line: "a\nb\n" gives two lines, while "a\n\nb" gives three.
std::vector<std::string> recent_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // With 25 lines `first` is 5, so indexes 5 to 24 remain. The comparison comes first because the
  // unsigned subtraction would wrap for a shorter log.
  std::size_t first = lines.size() > kFeedbackRecentLogLines ? lines.size() - kFeedbackRecentLogLines : 0;
  std::vector<std::string> out;
  for (std::size_t i = first; i < lines.size(); ++i) out.push_back(redact_text(lines[i]));
  return out;
}

Result<std::string> feedback_build_payload(const QueuedFeedbackItem& report, std::string_view device_id,
                                           const fs::path& logs_dir) {
  // nlohmann::json keeps object keys in byte order, as the payload wants them.
  nlohmann::json context{{"app_version", kAppVersion}, {"os", "windows"}};
  // Cleaned again because a retried item comes from the queue file, not straight from submit. A
  // value with nothing left leaves its key out.
  if (auto mode = feedback_context_value(report.app_mode)) context["mode"] = *mode;
  if (auto screen = feedback_context_value(report.screen)) context["screen"] = *screen;

  // The message goes in as it stands: submit must have redacted it before the report is built or
  // queued.
  nlohmann::json payload{{"app_id", "vellora"},           {"category", report.category},
                         {"client_id", report.client_id}, {"context", std::move(context)},
                         {"credit_mode", "anonymous"},    {"device_id", std::string(device_id)},
                         {"message", report.message},     {"platform", "other"}};
  if (report.rating) payload["rating"] = static_cast<int>(*report.rating);
  if (report.include_diagnostics) {
    std::vector<std::string> logs;
    // A log that cannot be read or is not UTF-8 gives an empty list; the report still goes out.
    if (auto text = read_file(logs_dir / "app.log"); text && is_valid_utf8(*text)) logs = recent_log_lines(*text);
    payload["diagnostics"] = nlohmann::json{{"app_version", kAppVersion},
                                            {"arch", "x86_64"},
                                            {"os", "windows"},
                                            {"recent_logs", std::move(logs)},
                                            {"release_channel", std::string(kReleaseChannel)}};
  }
  std::string bytes;
  try {
    // dump() throws on a string that is not valid UTF-8; the handler turns that into an ordinary
    // error result.
    bytes = payload.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(error_from_json(std::size_t{1}));
  }
  // Measured on the finished text, so escapes and log lines count as well; exactly 60,000 bytes
  // still passes.
  if (bytes.size() > kFeedbackPayloadMaxBytes) {
    return fail(app_error_new(ErrorCode::TooLarge, "Nội dung góp ý vượt quá dung lượng cho phép"));
  }
  return bytes;
}

FeedbackSendOutcome feedback_send(std::string_view endpoint, std::string_view payload, const FeedbackServer& server) {
  http::Request request;
  request.method = "POST";
  request.url = std::string(endpoint);
  request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                     {"Content-Length", std::to_string(payload.size())},
                     {"User-Agent", std::string("Vellora/") + kAppVersion}};
  request.body = std::string(payload);
  request.connect_timeout = server.send_timeout;
  request.total_timeout = server.send_timeout;
  request.redirects = http::Redirects::None;
  request.closing = server.closing;
  // An oversized answer still has its status: reading stops at the cap and
  // the body counts as empty. Reading on would let an endless answer hold
  // the report for as long as the server likes.
  request.max_response_bytes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::string body;
  bool oversized = false;
  // The test comes before the append, so `body` never exceeds the cap. With 10,485,000 bytes held
  // and a cap of 10,485,760, a chunk of 1,000 clears the body, and returning false stops the
  // transfer.
  auto outcome = http::perform(request, [&](std::string_view chunk) {
    if (body.size() + chunk.size() > server.max_answer_bytes) {
      oversized = true;
      body.clear();
      return false;
    }
    body.append(chunk);
    return true;
  });
  // Must precede the general failure test: stopping the transfer makes the request fail although
  // the server answered. A status of 200 then still counts as accepted, without an identifier.
  if (!outcome && oversized && outcome.error().status != 0) return classify_answer(outcome.error().status, "");
  // Every other failed request ends here, whatever its cause, and leads to queueing rather than to
  // an error.
  if (!outcome) {
    return kept_for_later("Không có kết nối mạng. Phản hồi đã được lưu cục bộ để gửi lại khi có mạng.");
  }
  return classify_answer(outcome->status, body);
}

Result<FeedbackSubmitResult> FeedbackService::submit(const FeedbackSubmitInput& input, std::string_view endpoint,
                                                     std::int64_t now_ms) {
  auto url = feedback_check_endpoint(endpoint, server_);
  if (!url) return fail(url.error());
  // " Bug " becomes "bug", and this form is what gets sent and queued.
  std::string category = lower_ascii(trim_white_space(input.category));
  if (category != "bug" && category != "ux" && category != "suggestion" && category != "other") {
    return fail(app_error_input("Loại góp ý không hợp lệ"));
  }
  std::string_view message = trim_white_space(input.message);
  // "Góp ý" in composed form is 5 characters though it takes 7 bytes. The length is taken before
  // redaction, which may change it.
  std::size_t chars = code_point_count(message);
  if (chars < kMessageMinChars) return fail(app_error_input("Nội dung góp ý cần ít nhất 10 ký tự"));
  if (chars > kMessageMaxChars) return fail(app_error_input("Nội dung góp ý tối đa 5000 ký tự"));
  if (input.rating && (*input.rating < 1 || *input.rating > 5)) {
    return fail(app_error_input("Đánh giá sao chỉ nhận giá trị từ 1 đến 5"));
  }
  auto device_id = device_id_.ensure();
  if (!device_id) return fail(device_id.error());
  // Made once per submission and stored with the report, so each later send carries the same one.
  auto client_id = random_prefixed_id("vlf");
  if (!client_id) return fail(client_id.error());

  // The attempt count starts at 1 for the send below. A queued report therefore has nine retries
  // before it reaches the limit of 10.
  QueuedFeedbackItem report{*client_id,
                            category,
                            input.rating,
                            redact_text(message),
                            input.include_diagnostics,
                            feedback_context_value(input.screen),
                            feedback_context_value(input.app_mode),
                            now_ms,
                            1,
                            std::nullopt};
  auto payload = feedback_build_payload(report, *device_id, logs_dir_);
  if (!payload) return fail(payload.error());

  auto sent = feedback_send(*url, *payload, server_);
  using Kind = FeedbackSendOutcome::Kind;
  switch (sent.kind) {
    case Kind::Accepted: {
      // The report is delivered: a queue that cannot be read now must not
      // turn that into an error the user would answer by sending it again.
      auto queued = queue_.load();
      // The queue size is only informative here; 0 also stands for a queue that could not be
      // loaded.
      return FeedbackSubmitResult{"sent",
                                  sent.feedback_id,
                                  *client_id,
                                  false,
                                  sent.idempotent,
                                  queued ? queued->size() : 0,
                                  "Đã gửi phản hồi thành công. Cảm ơn bạn đã góp ý cho Vellora!"};
    }
    case Kind::RateLimited:
    case Kind::KeptForLater: {
      // Set before the move, so the reason is saved with the item.
      report.last_error = sent.text;
      auto size = queue_.enqueue(std::move(report));
      // The report was not stored, so the caller must get the error instead of a "queued" result.
      if (!size) return fail(size.error());
      return FeedbackSubmitResult{"queued", std::nullopt, *client_id, true, false, *size, sent.text};
    }
    case Kind::Malformed:
    case Kind::Refused: return fail(sent.error);
  }
  return fail(sent.error);
}

Result<FeedbackRetryResult> FeedbackService::retry(std::string_view endpoint) {
  auto url = feedback_check_endpoint(endpoint, server_);
  if (!url) return fail(url.error());
  // Held until the function returns, so no enqueue can slip in between load and save and be
  // overwritten. The queue is loaded and saved through the free functions because enqueue would
  // take this same lock again.
  auto guard = queue_.lock();
  if (!guard) return fail(guard.error());
  auto items = feedback_load_queue(data_dir_);
  if (!items) return fail(items.error());
  // Returning here avoids creating a device identifier when there is nothing to send.
  if (items->empty()) return FeedbackRetryResult{};
  auto device_id = device_id_.ensure();
  if (!device_id) return fail(device_id.error());

  FeedbackRetryResult result;
  // Becomes the whole new queue: an item not moved into it is gone after the save.
  FeedbackQueueItems kept;
  // One more failed send; the item stays while it has sends left.
  auto failed_again = [&](QueuedFeedbackItem& item, const std::string& text) {
    // The count comes from a file and may hold any value; stopping at the maximum keeps it from
    // wrapping to 0 and looking new.
    if (item.attempts < std::numeric_limits<std::uint32_t>::max()) ++item.attempts;
    item.last_error = text;
    result.errors.push_back(text);
    // An item going from 8 to 9 stays; one going from 9 to 10 is dropped, with its error still
    // reported.
    if (item.attempts < kFeedbackMaxAttempts) kept.push_back(std::move(item));
  };
  using Kind = FeedbackSendOutcome::Kind;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto& item = (*items)[i];
    auto payload = feedback_build_payload(item, *device_id, logs_dir_);
    // Nothing was sent, so no attempt is counted; the item is reported and not carried over.
    if (!payload) {
      result.errors.push_back(payload.error().message);
      continue;
    }
    auto sent = feedback_send(*url, *payload, server_);
    if (sent.kind == Kind::Accepted) {
      ++result.sent;
    } else if (sent.kind == Kind::Malformed) {
      result.errors.push_back(sent.error.message);
    } else if (sent.kind == Kind::Refused) {
      failed_again(item, sent.error.message);
    } else {
      failed_again(item, sent.text);
      // With A delivered and B limited, B is already in `kept` with one more attempt, and C
      // follows unchanged, so the order holds.
      if (sent.kind == Kind::RateLimited) {
        // The server asked for a pause: the rest waits, untouched, for the next run.
        for (std::size_t rest = i + 1; rest < items->size(); ++rest) kept.push_back(std::move((*items)[rest]));
        break;
      }
    }
  }
  // Saved once, after the last send. Until then the file still lists delivered items, and a run
  // cut short would post them again under their old client identifiers.
  if (auto saved = feedback_save_queue(data_dir_, kept); !saved) return fail(saved.error());
  result.remaining = kept.size();
  return result;
}

}  // namespace vellora
