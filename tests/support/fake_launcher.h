/*
 * Takes requests to start programs and to open addresses, logs each under one mutex and starts
 * nothing. A single flag decides the answer, so both kinds of request succeed or fail together.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/process_launcher.h"

namespace vellora::test {

// Records what would have been started, and answers as told.
class RecordingLauncher final : public ProcessLauncher, public UrlOpener {
 public:
  Status launch(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    // Logged before the flag is looked at, so launched() also lists the launches that were
    // answered with ENOENT.
    launched_.push_back(argv);
    if (!starts) return fail(error_from_errno(ENOENT));
    return {};
  }
  Status open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (!starts) return fail(error_from_errno(ENOENT));
    return {};
  }
  std::vector<std::vector<std::string>> launched() {
    std::lock_guard lock(mutex_);
    return launched_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  bool starts = true;

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> launched_;
  std::vector<std::string> opened_;
};

}  // namespace vellora::test
