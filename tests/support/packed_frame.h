// A packed frame read back the way the page reads it, and values compared
// as the page sees them, for the tests of the core's packed replies.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellora::test {

using Json = nlohmann::ordered_json;

// Copies the bytes in the machine's own byte order; memcpy lets `at` be unaligned.
inline std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// The frame's value, as a reader builds it: each marker replaced by its run.
inline Json unpack(const std::string& frame) {
  std::uint32_t header_size = u32_at(frame, 0);
  Json value = Json::parse(frame.substr(4, header_size));
  // The counts start at the next multiple of 8: a 10-byte header ends at 14, so they start at 16.
  std::size_t at = (4 + header_size + 7) / 8 * 8;
  std::uint32_t run_count = u32_at(frame, at);
  std::uint32_t double_count = u32_at(frame, at + 4);
  // Eight bytes of counts, then eight a run (length, scale), keep the doubles on a multiple of 8.
  std::size_t doubles_at = at + 8 + run_count * 8;
  std::size_t varint_at = doubles_at + double_count * 8;
  std::vector<Json> runs;
  for (std::uint32_t r = 0; r < run_count; ++r) {
    std::uint32_t length = u32_at(frame, at + 8 + r * 8);
    std::uint32_t scale = u32_at(frame, at + 12 + r * 8);
    Json run = Json::array();
    std::vector<std::int64_t> ints;
    for (std::uint32_t i = 0; i < length; ++i) {
      // Scale 0 marks a run of raw doubles; `doubles_at` carries on from run to run, as
      // `varint_at` does for the others.
      if (scale == 0) {
        double v = 0;
        std::memcpy(&v, frame.data() + doubles_at, 8);
        doubles_at += 8;
        run.push_back(v);
        continue;
      }
      // Seven bits a byte, lowest first, the high bit set on all but the last; at() throws if the
      // frame ends inside a number.
      std::uint64_t z = 0;
      for (int shift = 0;; shift += 7) {
        auto b = static_cast<unsigned char>(frame.at(varint_at++));
        z |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
      }
      // Zigzag: 0, 1, 2, 3 stand for 0, -1, 1, -2.
      std::int64_t delta = (z & 1) ? -static_cast<std::int64_t>((z + 1) / 2) : static_cast<std::int64_t>(z / 2);
      // Stored as the difference from the value three places back, the first three whole: 10, 20,
      // 30, 12 is kept as 10, 20, 30, 2.
      ints.push_back((i >= 3 ? ints[i - 3] : 0) + delta);
      run.push_back(static_cast<double>(ints.back()) / scale);
    }
    runs.push_back(std::move(run));
  }
  EXPECT_EQ(varint_at, frame.size());
  auto fill = [&](auto& self, Json& v) -> void {
    // A marker is a one-NUL string and a run index; the run put in its place is not searched
    // again.
    if (v.is_array() && v.size() == 2 && v[0].is_string() && v[0].get<std::string>() == std::string(1, '\0')) {
      v = runs.at(v[1].get<std::size_t>());
      return;
    }
    if (v.is_structured()) {
      for (auto& member : v) self(self, member);
    }
  };
  fill(fill, value);
  return value;
}

// Equal as a page sees them: numbers as doubles, bit for bit.
inline ::testing::AssertionResult same(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    // Comparing bits tells 0.0 from -0.0, which == would not, while integer 1 and 1.0 still agree.
    auto x = std::bit_cast<std::uint64_t>(a.get<double>());
    auto y = std::bit_cast<std::uint64_t>(b.get<double>());
    if (x == y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.get<double>() << " for " << b.get<double>();
  }
  if (a.type() != b.type() || a.size() != b.size())
    return ::testing::AssertionFailure() << a.dump() << " for " << b.dump();
  if (a.is_object()) {
    // Members are paired by position, so the same keys in another order differ.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key()) return ::testing::AssertionFailure() << x.key() << " for " << y.key();
      if (auto r = same(x.value(), y.value()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (auto r = same(a[i], b[i]); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.dump() << " for " << b.dump();
}

}  // namespace vellora::test
