// The user's own API keys for the cloud AI providers: the names of their
// key-store entries, the rule for a key a user types, and the only form of a
// key that ever leaves the core, its mask.
//
// Promises:
//  - the only entries are "byok:gemini" and "byok:openai"; provider names are
//    compared byte for byte, never folded or trimmed;
//  - nothing here logs, keeps or copies a key beyond what the caller holds;
//    errors carry no part of a key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "platform/secret_store.h"

namespace vellora {

// "byok:{provider}" for "gemini" or "openai"; else E_INPUT.
Result<std::string> parse_ai_provider(std::string_view provider);

// "****", then the last four characters when the key has five or more.
std::string mask_key(std::string_view key);

// The key as it is stored: trimmed of Unicode White_Space, then 8 to 512
// bytes with no White_Space inside; else E_INPUT.
Result<std::string> normalize_api_key(std::string_view key);

struct AiKeyStatus {
  std::string provider;
  bool present = false;
  std::optional<std::string> masked;
};

nlohmann::ordered_json serialize_ai_key_status(const AiKeyStatus& status);

// The three key operations behind the commands, in their order of checks.
Result<AiKeyStatus> ai_key_set(SecretStore& store, std::string_view provider, std::string_view key);
Result<AiKeyStatus> ai_key_status(SecretStore& store, std::string_view provider);
Status ai_key_delete(SecretStore& store, std::string_view provider);

}  // namespace vellora
