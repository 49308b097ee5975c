// The user's agreement to send a selected board region to a cloud AI
// provider: the row "ai.cloud_consent" of app_kv. Only the exact value
// "granted" is consent; a missing row or any other text is none, so a new
// data folder starts without it. Withdrawing writes "revoked", never deletes.
// Callers hold the library lock.
#pragma once

#include <cstdint>

#include "error/app_error.h"
#include "services/index_db/index_db.h"

namespace vellora {

Result<bool> read_cloud_consent(IndexDb& db);
Status write_cloud_consent(IndexDb& db, bool granted, std::int64_t now_ms);

}  // namespace vellora
