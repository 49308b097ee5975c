// The one transfer of the updater: a GET with no redirects followed, no
// proxy, no headers of its own and a fresh client each time, held whole in
// memory up to a byte limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "error/app_error.h"
#include "util/closing_flag.h"

namespace vellora {

struct UpdateTransfer {
  std::uint64_t max_bytes = 0;
  std::chrono::milliseconds timeout{0};  // from the request to the last byte
  std::chrono::milliseconds connect_timeout{6'000};
  // Once connected, the longest wait for the next byte; zero: none.
  std::chrono::milliseconds stall_timeout{0};
  // The core's closing ends a transfer under way.
  ClosingWatch closing;
};

// The body, or: E_NETWORK when no answer head came, the body broke off or
// the server stopped sending for the stall limit;
// E_PROVIDER with the `status` detail for a status outside 200..299 (also
// a redirect); E_TOO_LARGE for a body longer than the limit.
Result<std::string> update_http_get(const std::string& url, const UpdateTransfer& transfer);

}  // namespace vellora
