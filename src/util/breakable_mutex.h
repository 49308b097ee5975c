// A mutex that is left broken when its holder fails.
//
// Every lock of the application is waited for, never tried. When a holder's
// work unwinds with an exception (a panic) while the guard is alive, the lock
// is marked broken for the rest of the process; from then on every `lock()`
// answers E_BUSY with the lock's own message, so no later command works on
// state that a failed holder may have left half-changed.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "error/app_error.h"

namespace vellora {

template <typename T>
class BreakableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), uncaught_(other.uncaught_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > uncaught_) owner_->broken_.store(true);
      owner_->mutex_.unlock();
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class BreakableMutex;
    explicit Guard(BreakableMutex* owner) : owner_(owner), uncaught_(std::uncaught_exceptions()) {}
    BreakableMutex* owner_;
    int uncaught_;
  };

  BreakableMutex(std::string busy_message, T value = T{})
      : busy_message_(std::move(busy_message)), value_(std::move(value)) {}

  Result<Guard> lock() {
    mutex_.lock();
    if (broken_.load()) {
      mutex_.unlock();
      return fail(AppError{ErrorCode::Busy, busy_message_, true, {}});
    }
    return Guard(this);
  }

  bool broken() const { return broken_.load(); }

 private:
  std::string busy_message_;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_;
};

}  // namespace vellora
