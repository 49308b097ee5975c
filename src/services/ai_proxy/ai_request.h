// One question to an AI provider, its checks and its blocking work.
//
// `ai_ask_blocking` checks the request in a fixed order and the first
// failing check decides the error; nothing is sent before every check has
// passed. It runs on the blocking pool, reads the cancel flag only before
// and after the provider call, never sets it, and changes nothing stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "platform/secret_store.h"
#include "services/ai_proxy/cancel_registry.h"
#include "services/ai_proxy/cloud_ai.h"

namespace vellora {

struct AiRequest {
  std::string request_id;
  std::string provider;
  std::string model;
  std::string action_kind;  // carried for the front end, read nowhere here
  std::string prompt;
  std::optional<std::string> image_png_base64;
};

// The `req` argument: an object with the five texts and an optional image
// (text or null), or an array of the six values in field order. No length
// or content rule is applied here. On refusal, the reason text.
std::expected<AiRequest, std::string> read_ai_request(const nlohmann::json& value);

struct AiAnswer {
  std::string text;
  std::string provider;
  std::string model;
  std::uint64_t latency_ms = 0;
};

nlohmann::ordered_json serialize_ai_answer(const AiAnswer& answer);

bool is_ai_cli_provider(std::string_view provider);
// How long a provider is given: 120 s for the command-line tools, 15 s else.
std::chrono::seconds ai_provider_timeout(std::string_view provider);

AppError cancelled_error();
AppError no_key_error();

// The command-line route: provider, model, requestId, prompt and the cancel
// flag give the tool's answer text.
using AiCliAsk =
    std::function<Result<std::string>(std::string_view provider, std::string_view model, std::string_view request_id,
                                      std::string_view prompt, const CancelFlag& cancel)>;

// The command-line route while the tool runner is not part of the core:
// every tool question is answered E_UNSUPPORTED.
Result<std::string> ai_cli_not_available(std::string_view provider, std::string_view model, std::string_view request_id,
                                         std::string_view prompt, const CancelFlag& cancel);

struct AiRoutes {
  SecretStore& secrets;
  AiTransport& transport;
  const AiCloudEndpoints& endpoints;
  const AiCliAsk& cli_ask;
};

Result<AiAnswer> ai_ask_blocking(bool consent_ok, const AiRoutes& routes, const AiRequest& request,
                                 const CancelFlag& cancel);

}  // namespace vellora
