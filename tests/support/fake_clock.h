/*
 * Keeps wall and steady time in separate atomics, so a test can move time while other threads read
 * it.
 */
#pragma once

#include <atomic>
#include <chrono>

#include "util/clock.h"

namespace vellora::test {

// A clock that moves only when told to.
class FakeClock final : public Clock {
 public:
  std::int64_t wall_ms() override { return wall_.load(); }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono_ns_.load()));
  }
  void advance(std::chrono::nanoseconds d) {
    mono_ns_ += d.count();
    // Cut to whole milliseconds per call: two advances of 600 microseconds move the steady time
    // 1.2 ms, the wall not at all.
    wall_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  void set_wall_ms(std::int64_t ms) { wall_ = ms; }

 private:
  std::atomic<std::int64_t> wall_{1'700'000'000'000};
  std::atomic<std::int64_t> mono_ns_{1'000'000'000};
};

}  // namespace vellora::test
