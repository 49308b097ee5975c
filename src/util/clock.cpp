/*
 * Reads the wall clock in whole milliseconds, which can jump when the system time is set.
 */
#include "util/clock.h"

namespace vellora {

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace vellora
