// Work run beside the caller on a thread of its own, for a pass over data
// that the caller needs later in the same call.
//
// The task owns its thread and joins it on every way out of the owner's
// scope, so an early return or an exception in the caller never leaves a
// thread reading what the caller has freed; what the work throws is kept
// and thrown again by `get`, in the caller, instead of ending the process.
// Where no thread can be started (the process is out of threads, or of
// memory for a stack), the work runs in the caller when `get` asks for it:
// slower, the same answer, and no failure of its own for the caller to
// handle. Work that `get` never asks for may then never run, so the caller
// must rely on its effects only after `get`.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace vellora {

template <typename T>
class JoinedTask {
 public:
  explicit JoinedTask(std::function<T()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      // std::system_error, or no memory for the thread's state: `get` runs
      // the work instead.
    }
  }
  JoinedTask(const JoinedTask&) = delete;
  JoinedTask& operator=(const JoinedTask&) = delete;
  ~JoinedTask() {
    if (thread_.joinable()) thread_.join();
  }

  // The work's result, once; throws what the work threw.
  T get() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (!done_) {
      run();
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return std::move(*value_);
  }

 private:
  void run() noexcept {
    try {
      value_.emplace(work_());
    } catch (...) {
      error_ = std::current_exception();
    }
    done_ = true;
  }

  std::function<T()> work_;
  std::optional<T> value_;
  std::exception_ptr error_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once everything it uses exists
};

}  // namespace vellora
