// Reading a JSON text the store wrote, in place and without building a
// tree: the few steps the scans of a lesson's text share.
#pragma once

#include <cstddef>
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

}  // namespace vellora::json_text
