// The two cloud AI providers, OpenAI (chat completions) and Gemini
// (generateContent): the HTTP request written for each, the transport that
// sends it, the errors its failures become and the answer text taken out of
// the reply.
//
// Promises:
//  - the API key travels only in its header; no message, detail or log
//    line carries it, and the body of an error reply (status 400 or more)
//    is never looked at, so a provider's own text never reaches the user;
//  - bodies are compact JSON with the members of every object in ascending
//    key order;
//  - redirects are never followed and nothing of one exchange outlives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "util/closing_flag.h"

namespace vellora {

struct AiRequest;

// Where the providers are reached; the real hosts by default, a loopback
// server in tests.
struct AiCloudEndpoints {
  std::string openai_base;
  std::string gemini_base;
  std::chrono::milliseconds timeout{15'000};
};

struct AiHttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{15'000};
  nlohmann::json body;
};

struct AiHttpError {
  enum class Kind { Timeout, Connect, Status, BadJson };
  Kind kind = Kind::Connect;
  std::uint16_t status = 0;  // for Status
};

class AiTransport {
 public:
  virtual ~AiTransport() = default;
  virtual std::expected<nlohmann::json, AiHttpError> http_post_json(const AiHttpRequest& request) = 0;
};

// One libcurl exchange per call; holds only its connect time-out and the
// core's closing, which ends an exchange under way.
class HttpAiTransport final : public AiTransport {
 public:
  explicit HttpAiTransport(std::chrono::milliseconds connect_timeout, ClosingWatch closing = {})
      : connect_timeout_(connect_timeout), closing_(std::move(closing)) {}
  std::expected<nlohmann::json, AiHttpError> http_post_json(const AiHttpRequest& request) override;

 private:
  std::chrono::milliseconds connect_timeout_;
  ClosingWatch closing_;
};

Result<AiHttpRequest> build_ai_request(const AiRequest& request, std::string_view key,
                                       const AiCloudEndpoints& endpoints);
AppError map_ai_error(const AiHttpError& error);
Result<std::string> extract_ai_text(std::string_view provider, const nlohmann::json& reply);

}  // namespace vellora
