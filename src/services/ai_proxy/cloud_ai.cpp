/*
 * Translates between the application's question and the wire formats of the two cloud providers. A
 * request is first built as address, headers and JSON body, then posted by the transport, which
 * reduces each failure to a small kind and status. Those are turned into user-facing errors by
 * `map_ai_error`, while a good reply goes to `extract_ai_text`. The functions share no state, so
 * the provider name given for extraction must be the one the request was built with.
 */
#include "services/ai_proxy/cloud_ai.h"

#include "services/ai_proxy/ai_request.h"
#include "util/http_client.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace vellora {

namespace {

AppError unsupported_provider() { return AppError{ErrorCode::Input, "Nhà cung cấp AI không được hỗ trợ", false, {}}; }

// The picture data of a request: what follows the first comma of a data URL,
// or the whole text. The declared type before the comma is not trusted or
// used: the image always goes out as PNG.
std::string_view image_data(std::string_view image) {
  auto comma = image.find(',');
  return comma == std::string_view::npos ? image : image.substr(comma + 1);
}

// The value at `pointer`, or nullptr where the reply has another shape.
const nlohmann::json* find_at(const nlohmann::json& reply, const char* pointer) {
  // `at` throws on a missing member, an index past the end or a value of the wrong type; an empty
  // "candidates" array thus gives nullptr. The result points into `reply` and is valid only while
  // that lives.
  try {
    return &reply.at(nlohmann::json::json_pointer(pointer));
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

}  // namespace

Result<AiHttpRequest> build_ai_request(const AiRequest& request, std::string_view key,
                                       const AiCloudEndpoints& endpoints) {
  // nlohmann::json keeps object members in ascending key order, which is the
  // order the bodies are written in.
  AiHttpRequest out;
  out.timeout = endpoints.timeout;
  if (request.provider == "openai") {
    // `json::array` fixes the outer list as an array; an inner list made up of pairs that start
    // with a string becomes an object. Dropping the explicit call could let the library choose
    // another shape.
    nlohmann::json content = nlohmann::json::array({{{"type", "text"}, {"text", request.prompt}}});
    if (request.image_png_base64) {
      std::string url = "data:image/png;base64," + std::string(image_data(*request.image_png_base64));
      content.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}});
    }
    out.url = endpoints.openai_base + "/v1/chat/completions";
    out.headers = {{"Authorization", "Bearer " + std::string(key)}};
    out.body = {{"model", request.model},
                {"messages", nlohmann::json::array({{{"role", "user"}, {"content", std::move(content)}}})}};
    return out;
  }
  if (request.provider == "gemini") {
    nlohmann::json parts = nlohmann::json::array({{{"text", request.prompt}}});
    if (request.image_png_base64)
      parts.push_back({{"inline_data",
                        {{"mime_type", "image/png"}, {"data", std::string(image_data(*request.image_png_base64))}}}});
    // The model is joined in without escaping and relies on the character check made earlier in
    // `ai_ask_blocking`.
    out.url = endpoints.gemini_base + "/v1beta/models/" + request.model + ":generateContent";
    out.headers = {{"x-goog-api-key", std::string(key)}};
    out.body = {{"contents", nlohmann::json::array({{{"role", "user"}, {"parts", std::move(parts)}}})}};
    return out;
  }
  return fail(unsupported_provider());
}

// Failures are sorted by how far the exchange got. A broken exchange with status 200 is BadJson,
// one with status 503 is Status 503, and one with no status is Timeout or Connect.
std::expected<nlohmann::json, AiHttpError> HttpAiTransport::http_post_json(const AiHttpRequest& request) {
  http::Request r;
  r.method = "POST";
  r.url = request.url;
  r.headers = request.headers;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = request.body.dump();
  r.connect_timeout = connect_timeout_;
  r.total_timeout = request.timeout;
  r.redirects = http::Redirects::None;
  r.closing = closing_;
  auto outcome = http::perform(r);
  if (!outcome) {
    // A failure once the status line is in is a failure to read the reply.
    if (outcome.error().status > 0 && outcome.error().status < 400)
      return std::unexpected(AiHttpError{AiHttpError::Kind::BadJson});
    if (outcome.error().status >= 400)
      return std::unexpected(
          AiHttpError{AiHttpError::Kind::Status, static_cast<std::uint16_t>(outcome.error().status)});
    // Without a status, the failure kind is tried first and then the message text, lower-cased so
    // that "Timed out" matches too.
    std::string text = lower_ascii(outcome.error().message);
    bool timed_out = outcome.error().kind == http::Failure::Timeout || text.find("timed out") != std::string::npos ||
                     text.find("timeout") != std::string::npos;
    return std::unexpected(AiHttpError{timed_out ? AiHttpError::Kind::Timeout : AiHttpError::Kind::Connect});
  }
  // Redirects are off, so a 3xx outcome passes this test and is judged by whether its body parses
  // as JSON.
  if (outcome->status >= 400)
    return std::unexpected(AiHttpError{AiHttpError::Kind::Status, static_cast<std::uint16_t>(outcome->status)});
  auto parsed = read_json(outcome->body);
  if (!parsed) return std::unexpected(AiHttpError{AiHttpError::Kind::BadJson});
  return std::move(*parsed);
}

// The third value of each error differs by case: a refused key is the one failure marked false,
// since asking again with the same key would not help.
AppError map_ai_error(const AiHttpError& error) {
  switch (error.kind) {
    // The 15 seconds are written out in both message and detail, matching the default time-out of
    // `AiCloudEndpoints`; they are not read from the request.
    case AiHttpError::Kind::Timeout:
      return with_detail_number(AppError{ErrorCode::Timeout, "AI không trả lời trong 15 giây", true, {}}, "timeoutSec",
                                15);
    case AiHttpError::Kind::Connect:
      return AppError{ErrorCode::Network, "Không kết nối được tới nhà cung cấp AI", true, {}};
    case AiHttpError::Kind::Status:
      // Both statuses mean a refused key to the user, and the detail reports 401 for either, so
      // 403 does not appear there.
      if (error.status == 401 || error.status == 403)
        return with_detail_number(
            AppError{ErrorCode::NoKey, "Khoá API bị từ chối, hãy kiểm tra lại trong Cài đặt AI", false, {}}, "status",
            401);
      if (error.status == 429)
        return with_detail_number(AppError{ErrorCode::Provider, "Nhà cung cấp AI báo vượt hạn mức", true, {}}, "status",
                                  429);
      return with_detail_number(AppError{ErrorCode::Provider, "Nhà cung cấp AI báo lỗi", true, {}}, "status",
                                error.status);
    // Leaves the switch for the wrong-format error after it, which also gives the function a
    // return on every path.
    case AiHttpError::Kind::BadJson: break;
  }
  return AppError{ErrorCode::Provider, "Kết quả AI sai định dạng", true, {}};
}

// Any provider other than "gemini" is read in the OpenAI shape; unknown names have been refused
// earlier, when the request was built. A missing path, a wrong type and blank text all give the
// same error.
Result<std::string> extract_ai_text(std::string_view provider, const nlohmann::json& reply) {
  const AppError empty{ErrorCode::Provider, "Nhà cung cấp AI trả kết quả rỗng", true, {}};
  std::string text;
  if (provider == "gemini") {
    const auto* parts = find_at(reply, "/candidates/0/content/parts");
    if (!parts || !parts->is_array()) return fail(empty);
    // Gemini may split one answer over several parts, which are joined without a separator: "Xin"
    // and " chào" become "Xin chào". Parts without text are skipped.
    for (const auto& part : *parts)
      if (part.is_object() && part.contains("text") && part["text"].is_string())
        text += part["text"].get<std::string>();
  } else {
    const auto* content = find_at(reply, "/choices/0/message/content");
    if (!content || !content->is_string()) return fail(empty);
    text = content->get<std::string>();
  }
  // Trimming serves the test only; the answer is returned with its own white space.
  if (trim_white_space(text).empty()) return fail(empty);
  return text;
}

}  // namespace vellora
