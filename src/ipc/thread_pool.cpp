#include "ipc/thread_pool.h"

#include <system_error>

namespace vellora {

ThreadPool::ThreadPool(std::size_t keep, std::chrono::milliseconds idle_timeout)
    : keep_(keep), idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return threads_ == 0; });
}

void ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  try {
    // Counted only once it exists: a thread that failed to start must not
    // leave the destructor waiting for it.
    std::thread(&ThreadPool::worker_main, this).detach();
    ++threads_;
  } catch (const std::system_error&) {
    // A running thread takes the job when it is free; with none, nothing
    // ever would, so the caller must know.
    if (threads_ == 0) {
      jobs_.pop_back();
      throw;
    }
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

bool ThreadPool::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return all_done_.wait_for(lock, limit, [&] { return jobs_.empty() && idle_ == threads_; });
}

void ThreadPool::worker_main() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captures before taking the lock again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    if (idle_ == threads_) all_done_.notify_all();
    bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woke && threads_ > keep_) break;
  }
  --threads_;
  all_done_.notify_all();
}

}  // namespace vellora
