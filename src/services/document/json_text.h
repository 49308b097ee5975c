// Reading a JSON text the store wrote, in place and without building a
// tree: the few steps the scans of a lesson's text share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vellora::json_text {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

/** The index just past the string that opens at `i`, or npos when it never ends. */
inline std::size_t past_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

/**
 * The first index from `i` holding a quote or a bracket, or s.size(). A
 * lesson's text is mostly numbers between them, so it is passed over 16
 * bytes at a time.
 */
inline std::size_t next_quote_or_bracket(std::string_view s, std::size_t i) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  while (i + 16 <= s.size()) {
    Bytes v;
    std::memcpy(&v, s.data() + i, 16);
    // '[' and ']' are '{' and '}' without the 0x20 bit.
    Bytes folded = v | 0x20;
    auto hit = (v == '"') | (folded == '{') | (folded == '}');
    std::uint64_t half[2];
    std::memcpy(half, &hit, 16);
    if (half[0] != 0) return i + static_cast<std::size_t>(std::countr_zero(half[0])) / 8;
    if (half[1] != 0) return i + 8 + static_cast<std::size_t>(std::countr_zero(half[1])) / 8;
    i += 16;
  }
  while (i < s.size() && s[i] != '"' && (s[i] | 0x20) != '{' && (s[i] | 0x20) != '}') ++i;
  return i;
}

}  // namespace vellora::json_text
