#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace vellora::test {

// Runs `call` on a thread of its own and gives whether it came back by
// itself. A call that waits at the FIFO `fifo` (an open of it that waits
// for the other end, as one without O_NONBLOCK does, for ever) is let go
// once a limit only such a wait reaches has passed, by the test opening
// both ends itself: the test then fails by the name of what waited, soon,
// rather than hanging until the run's own limit, and leaves no thread
// behind. The limit catches a hang; it measures nothing.
inline bool returns_without_waiting_at(const std::filesystem::path& fifo, const std::function<void()>& call) {
  constexpr auto kHang = std::chrono::seconds(20);
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread worker([&] {
    call();
    std::lock_guard guard(lock);
    done = true;
    changed.notify_all();
  });
  bool by_itself;
  {
    std::unique_lock guard(lock);
    by_itself = changed.wait_for(guard, kHang, [&] { return done; });
  }
  int both_ends = by_itself ? -1 : ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  worker.join();
  if (both_ends >= 0) ::close(both_ends);
  return by_itself;
}

}  // namespace vellora::test
