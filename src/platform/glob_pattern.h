// File-name patterns for the desktop's file dialogs.
#pragma once

#include <string>
#include <string_view>

namespace vellora {

// The glob that matches a file extension in any ASCII case ("jpg" gives
// "*.[jJ][pP][gG]"): the toolkit's patterns are case-sensitive, and a
// camera's "Photo.JPG" must be offered for a picture.
inline std::string case_blind_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char ch : extension) {
    char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if (lower >= 'a' && lower <= 'z') {
      pattern += '[';
      pattern += lower;
      pattern += static_cast<char>(lower - 'a' + 'A');
      pattern += ']';
    } else {
      pattern += ch;
    }
  }
  return pattern;
}

}  // namespace vellora
