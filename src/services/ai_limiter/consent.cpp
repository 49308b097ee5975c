/*
 * Reads and writes one consent row through the key-value helpers, and hands a database failure on
 * as an error instead of answering that consent is absent.
 */
#include "services/ai_limiter/consent.h"

#include "services/index_db/settings.h"

namespace vellora {

namespace {
constexpr std::string_view kConsentKey = "ai.cloud_consent";
}

Result<bool> read_cloud_consent(IndexDb& db) {
  auto value = kv_get(db, kConsentKey);
  if (!value) return fail(value.error());
  return *value && **value == "granted";
}

Status write_cloud_consent(IndexDb& db, bool granted, std::int64_t now_ms) {
  return kv_set(db, kConsentKey, granted ? "granted" : "revoked", now_ms);
}

}  // namespace vellora
