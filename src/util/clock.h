// Time sources. Services take a Clock so tests can move time by hand.
#pragma once

#include <chrono>
#include <cstdint>

namespace vellora {

// Unix epoch milliseconds; 0 when the system clock is before 1970.
std::int64_t now_ms();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t wall_ms() = 0;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t wall_ms() override { return now_ms(); }
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
};

}  // namespace vellora
