// Whether the owner of some outside work is closing. The owner (the core's
// state) holds a ClosingFlag and closes it once, when the core shuts down;
// work that can run for minutes (child processes, HTTP transfers) is handed
// a ClosingWatch of it and looks at it where it looks at its own cancel
// flag, so it ends within one poll instead of holding the close back.
//
// Each owner's flag is its own: two cores in one process never end each
// other's work. A closed flag stays closed, and a watch keeps the flag alive
// for work that outlives its owner (a job the close did not wait for).
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace vellora {

// What work is given: it can only look. A default watch never closes.
class ClosingWatch {
 public:
  ClosingWatch() = default;
  bool closing() const { return flag_ && flag_->load(std::memory_order_acquire); }

 private:
  friend class ClosingFlag;
  explicit ClosingWatch(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<const std::atomic<bool>> flag_;
};

class ClosingFlag {
 public:
  ClosingFlag() = default;
  ClosingFlag(const ClosingFlag&) = delete;
  ClosingFlag& operator=(const ClosingFlag&) = delete;

  void close() { flag_->store(true, std::memory_order_release); }
  ClosingWatch watch() const { return ClosingWatch(flag_); }

 private:
  const std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vellora
