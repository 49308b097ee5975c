#pragma once

#include <condition_variable>
#include <mutex>

namespace vellora::test {

// A one-shot gate: threads wait until it opens. (libstdc++ 12's std::latch
// can miss its wake-up, so tests use this plain mutex-and-condition form.)
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Opens the gate when the scope ends, so an early return never strands threads.
struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() { gate.open(); }
};

}  // namespace vellora::test
