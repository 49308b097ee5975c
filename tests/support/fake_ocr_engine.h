#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ocr_engine.h"

namespace vellora::test {

// An OCR engine that answers what it is told and counts its calls.
class FakeOcrEngine final : public OcrEngine {
 public:
  using Answer = std::expected<std::vector<std::string>, std::string>;

  explicit FakeOcrEngine(Answer answer = std::vector<std::string>{}) : answer_(std::move(answer)) {}

  bool vietnamese_supported() override { return supported; }
  Answer recognize_lines(std::string_view image) override {
    ++recognitions;
    {
      std::lock_guard lock(mutex_);
      last_image_size_ = image.size();
    }
    if (during) during();
    std::lock_guard lock(mutex_);
    return answer_;
  }

  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  std::size_t last_image_size() {
    std::lock_guard lock(mutex_);
    return last_image_size_;
  }

  std::atomic<bool> supported{true};
  std::atomic<int> recognitions{0};
  // Runs inside each recognition: to move a clock, or to fail the job.
  std::function<void()> during;

 private:
  std::mutex mutex_;
  Answer answer_;
  std::size_t last_image_size_ = 0;
};

}  // namespace vellora::test
