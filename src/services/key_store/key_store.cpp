/*
 * Checks, stores and masks the user's API keys. Provider names become entry names through one
 * function, so an unsupported name is refused before the store is touched. A new key is normalized
 * first, and that same normalized text is both stored and masked. Status answers carry the mask in
 * place of the key.
 */
#include "services/key_store/key_store.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/text.h"

namespace vellora {

namespace {

bool holds_white_space(std::string_view text) {
  auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c = 0;
    // Moves `i` past the code point it reads and gives a negative `c` for ill-formed bytes, which
    // are passed over as not being white space.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> parse_ai_provider(std::string_view provider) {
  if (provider == "gemini" || provider == "openai") return "byok:" + std::string(provider);
  return fail(AppError{ErrorCode::Input, "Nhà cung cấp AI không được hỗ trợ", false, {}});
}

std::string mask_key(std::string_view key) {
  std::size_t count = code_point_count(key);
  if (count < 5) return "****";
  // Cutting by code points keeps a multi-byte character whole: for "abcdefgh" the head is the
  // first 4 of 8, which gives "****efgh".
  std::string_view head = code_point_prefix(key, count - 4);
  return "****" + std::string(key.substr(head.size()));
}

Result<std::string> normalize_api_key(std::string_view key) {
  std::string_view trimmed = trim_white_space(key);
  // Sizes are in bytes, and the upper limit is tested before the scan, so the scan's 32-bit length
  // cannot overflow.
  if (trimmed.size() < 8 || trimmed.size() > 512 || holds_white_space(trimmed))
    return fail(AppError{ErrorCode::Input, "Khoá API không hợp lệ", false, {}});
  return std::string(trimmed);
}

nlohmann::ordered_json serialize_ai_key_status(const AiKeyStatus& status) {
  nlohmann::ordered_json out;
  out["provider"] = status.provider;
  out["present"] = status.present;
  out["masked"] = status.masked ? nlohmann::ordered_json(*status.masked) : nlohmann::ordered_json(nullptr);
  return out;
}

Result<AiKeyStatus> ai_key_set(SecretStore& store, std::string_view provider, std::string_view key) {
  // The key is judged before the provider: a bad key is the user's first fault.
  auto normalized = normalize_api_key(key);
  if (!normalized) return fail(normalized.error());
  auto entry = parse_ai_provider(provider);
  if (!entry) return fail(entry.error());
  if (auto stored = store.set(*entry, *normalized); !stored) return fail(stored.error());
  return AiKeyStatus{std::string(provider), true, mask_key(*normalized)};
}

Result<AiKeyStatus> ai_key_status(SecretStore& store, std::string_view provider) {
  auto entry = parse_ai_provider(provider);
  if (!entry) return fail(entry.error());
  auto key = store.get(*entry);
  if (!key) return fail(key.error());
  // A failed read was returned above as an error; an empty value here means no key is stored,
  // which is a normal answer without a mask.
  if (!*key) return AiKeyStatus{std::string(provider), false, std::nullopt};
  return AiKeyStatus{std::string(provider), true, mask_key(**key)};
}

Status ai_key_delete(SecretStore& store, std::string_view provider) {
  auto entry = parse_ai_provider(provider);
  if (!entry) return fail(entry.error());
  return store.remove(*entry);
}

}  // namespace vellora
