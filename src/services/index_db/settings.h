// The key/value table `app_kv`: one text value per key with the time of its
// last write. The index does not interpret keys or values; each key belongs
// to the service that writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "services/index_db/index_db.h"

namespace vellora {

// None when the key was never written (not an error).
Result<std::optional<std::string>> kv_get(IndexDb& db, std::string_view key);
// Inserts or replaces the value and its time.
Status kv_set(IndexDb& db, std::string_view key, std::string_view value, std::int64_t now);
// The keys that start with `prefix`, in key order.
Result<std::vector<std::string>> kv_keys_with_prefix(IndexDb& db, std::string_view prefix);
// Removes the key; an absent key is no error.
Status kv_delete(IndexDb& db, std::string_view key);

}  // namespace vellora
