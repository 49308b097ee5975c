// A stack of bits: what a reader of nested text keeps for each level open,
// where a level is one bracket of the text. A text of a million brackets
// costs a few hundred kilobytes here, where a struct a level would cost
// tens of megabytes, many times the text itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellora {

class BitStack {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  void push(bool bit) {
    if (size_ > 0) store(size_ - 1, top_);
    ++size_;
    top_ = bit;
  }
  // Only on a stack that is not empty, as the ones below.
  void pop() {
    --size_;
    if (size_ > 0) top_ = (words_[(size_ - 1) / 64] >> ((size_ - 1) % 64) & 1) != 0;
  }
  bool back() const { return top_; }
  void set_back(bool bit) { top_ = bit; }

 private:
  void store(std::size_t at, bool bit) {
    if (at / 64 == words_.size()) words_.push_back(0);
    std::uint64_t mask = std::uint64_t{1} << (at % 64);
    std::uint64_t& word = words_[at / 64];
    word = bit ? word | mask : word & ~mask;
  }

  // The top bit is kept apart, since it is the one read and changed most;
  // the words hold the bits below it. Words past those are kept for the
  // next pushes, which overwrite them.
  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
  bool top_ = false;
};

}  // namespace vellora
