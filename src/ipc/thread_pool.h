// An elastic pool of threads.
//
// A job never waits for a thread that is busy: when no thread is idle a new
// one starts. Commands block their thread while they wait for the library
// lock, and AI jobs may run on after their command has answered, so a pool
// of fixed size could leave a quick command (a cancel, a new id) queued
// behind them. Threads above `keep` that stay idle for `idle_timeout` end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t keep = 2, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Waits for every running job; jobs still queued are run first.
  ~ThreadPool();

  // Throws std::system_error only when no thread exists and none can start.
  void submit(std::function<void()> job);
  std::size_t thread_count() const;
  // Waits until no job runs or waits, for at most `limit`; true when none does.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  void worker_main();

  const std::size_t keep_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vellora
