/*
 * Turns the front end's JSON into a request, checks it and carries it to one provider, giving back
 * either the answer text with its latency or the first error met. Parsing looks at shape only; the
 * limits on id, prompt, image and model are applied later, in `ai_ask_blocking`. From there a
 * command-line provider goes straight to `routes.cli_ask`, while a cloud provider goes through key
 * lookup, request building, transport and text extraction. Nothing is kept between calls, so the
 * caller supplies consent, routes and the cancel flag.
 */
#include "services/ai_proxy/ai_request.h"

#include "services/key_store/key_store.h"
#include "util/text.h"

namespace vellora {

namespace {

constexpr std::size_t kMaxRequestIdBytes = 64;
constexpr std::size_t kMaxPromptChars = 8000;
// The limit covers the text as received, any data URL prefix included: 6,291,456 bytes / 3 * 4 =
// 8,388,608 characters.
constexpr std::size_t kMaxImageTextBytes = 8'388'608;  // base64 of 6 MiB
constexpr std::size_t kMaxModelBytes = 80;

// The name is put unescaped into the Gemini address and handed to the command-line route, so the
// accepted set has no space, '?', '#' or '%'. A leading '-' is refused because a tool could read
// it as an option.
bool model_is_valid(std::string_view model) {
  if (model.empty() || model.size() > kMaxModelBytes) return false;
  for (char c : model) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == ':' || c == '/';
    if (!ok) return false;
  }
  return model.front() != '-';
}

// The steady clock keeps the figure right when the system time is changed during a question.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

// `kTexts` and `fields` run in parallel, so a new text must take the same position in both, and
// the array form's size and image index must move with it. The array form needs all six values,
// with null for no image; the object form may omit the image and ignores unknown members.
std::expected<AiRequest, std::string> read_ai_request(const nlohmann::json& value) {
  static constexpr const char* kTexts[] = {"requestId", "provider", "model", "actionKind", "prompt"};
  AiRequest out;
  std::string* fields[] = {&out.request_id, &out.provider, &out.model, &out.action_kind, &out.prompt};
  // Null leaves the optional empty, whereas an empty string sets it and later counts as a question
  // with an image.
  auto image_from = [&](const nlohmann::json& v) -> bool {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out.image_png_base64 = v.get<std::string>();
    return true;
  };
  if (value.is_array()) {
    if (value.size() != 6) return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 6");
    for (std::size_t i = 0; i < 5; ++i) {
      if (!value[i].is_string())
        return std::unexpected(std::string("invalid type at ") + std::to_string(i) + ", expected a string");
      *fields[i] = value[i].get<std::string>();
    }
    if (!image_from(value[5])) return std::unexpected(std::string("invalid type at 5, expected a string or null"));
    return out;
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type, expected struct AiRequest"));
  for (std::size_t i = 0; i < 5; ++i) {
    auto it = value.find(kTexts[i]);
    if (it == value.end()) return std::unexpected(std::string("missing field `") + kTexts[i] + "`");
    if (!it->is_string())
      return std::unexpected(std::string("invalid type for `") + kTexts[i] + "`, expected a string");
    *fields[i] = it->get<std::string>();
  }
  if (auto it = value.find("imagePngBase64"); it != value.end() && !image_from(*it))
    return std::unexpected(std::string("invalid type for `imagePngBase64`, expected a string or null"));
  return out;
}

nlohmann::ordered_json serialize_ai_answer(const AiAnswer& answer) {
  nlohmann::ordered_json out;
  out["text"] = answer.text;
  out["provider"] = answer.provider;
  out["model"] = answer.model;
  out["latencyMs"] = answer.latency_ms;
  return out;
}

bool is_ai_cli_provider(std::string_view provider) {
  return provider == "claude_cli" || provider == "codex_cli" || provider == "agy_cli";
}

std::chrono::seconds ai_provider_timeout(std::string_view provider) {
  return std::chrono::seconds(is_ai_cli_provider(provider) ? 120 : 15);
}

// Shares its code with a real time-out; the "cancelled" detail is what tells the two apart.
AppError cancelled_error() {
  return with_detail_flag(AppError{ErrorCode::Timeout, "Đã huỷ yêu cầu AI", true, {}}, "cancelled", true);
}

AppError no_key_error() { return AppError{ErrorCode::NoKey, "Chưa có khoá API cho nhà cung cấp này", false, {}}; }

Result<std::string> ai_cli_not_available(std::string_view, std::string_view, std::string_view, std::string_view,
                                         const CancelFlag&) {
  return fail(AppError{ErrorCode::Unsupported, "Công cụ AI dòng lệnh chưa dùng được trong bản này", false, {}});
}

Result<AiAnswer> ai_ask_blocking(bool consent_ok, const AiRoutes& routes, const AiRequest& request,
                                 const CancelFlag& cancel) {
  if (!consent_ok)
    return fail(AppError{ErrorCode::Consent, "Bạn cần đồng ý gửi ảnh vùng chọn tới nhà cung cấp AI trước", false, {}});
  if (request.request_id.empty() || request.request_id.size() > kMaxRequestIdBytes)
    return fail(AppError{ErrorCode::Input, "Mã yêu cầu AI không hợp lệ", false, {}});
  // Counted in code points, not bytes, so accented Vietnamese letters do not use up the limit
  // faster than plain ones.
  if (code_point_count(request.prompt) > kMaxPromptChars)
    return fail(AppError{ErrorCode::TooLarge, "Câu hỏi quá dài", false, {}});
  if (request.image_png_base64 && request.image_png_base64->size() > kMaxImageTextBytes)
    return fail(AppError{ErrorCode::TooLarge, "Ảnh gửi AI vượt 6 MB", false, {}});
  if (!model_is_valid(request.model)) return fail(AppError{ErrorCode::Input, "Tên model không hợp lệ", false, {}});

  // Decided before the key store is touched, so a command-line question needs no stored API key.
  if (is_ai_cli_provider(request.provider)) {
    if (request.image_png_base64)
      return fail(AppError{ErrorCode::Unsupported,
                           "Gói đăng ký chưa nhận ảnh vùng chọn; hãy dùng khoá Gemini hoặc OpenAI cho câu hỏi kèm ảnh",
                           false,
                           {}});
    auto started = std::chrono::steady_clock::now();
    auto text = routes.cli_ask(request.provider, request.model, request.request_id, request.prompt, cancel);
    if (!text) return fail(text.error());
    return AiAnswer{std::move(*text), request.provider, request.model, elapsed_ms(started)};
  }

  auto entry = parse_ai_provider(request.provider);
  if (!entry) return fail(entry.error());
  auto stored = routes.secrets.get(*entry);
  if (!stored) return fail(stored.error());
  // A key of white space alone is treated like a missing one. `key` below refers into `stored`,
  // which must therefore live until the request is built.
  if (!*stored || trim_white_space(**stored).empty()) return fail(no_key_error());
  const std::string& key = **stored;
  // Last point at which a cancel prevents the sending; a cancel set during the exchange is seen
  // only once the transport returns.
  if (cancel->load()) return fail(cancelled_error());
  auto http_request = build_ai_request(request, key, routes.endpoints);
  if (!http_request) return fail(http_request.error());
  // Started after key lookup and request building, so the latency covers the exchange and the text
  // extraction only.
  auto started = std::chrono::steady_clock::now();
  auto reply = routes.transport.http_post_json(*http_request);
  if (!reply) return fail(map_ai_error(reply.error()));
  // A reply that arrives after a cancel is dropped, but a transport failure has already been
  // reported as itself above.
  if (cancel->load()) return fail(cancelled_error());
  auto text = extract_ai_text(request.provider, *reply);
  if (!text) return fail(text.error());
  return AiAnswer{std::move(*text), request.provider, request.model, elapsed_ms(started)};
}

}  // namespace vellora
