// The name a save dialog's answer is written under.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_dialogs.h"

namespace vellora {

namespace save_name_detail {

inline char ascii_lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Whether the text after a name's last dot reads as an extension: one of
// the filter's own in any ASCII case, or a short run of ASCII letters and
// digits with a letter in it ("docx", "mp4"). A teacher's "Toán 6.2" or
// "Bài 1. Phân số" has none.
inline bool reads_as_extension(std::string_view suffix, const FileDialogFilter& filter) {
  if (suffix.empty()) return false;
  for (const auto& ext : filter.extensions) {
    bool same = ext.size() == suffix.size();
    for (std::size_t i = 0; same && i < ext.size(); ++i) same = ascii_lower(suffix[i]) == ext[i];
    if (same) return true;
  }
  constexpr std::size_t kLongest = 5;
  bool letter = false;
  for (char ch : suffix) {
    char lower = ascii_lower(ch);
    bool is_letter = lower >= 'a' && lower <= 'z';
    if (!is_letter && !(ch >= '0' && ch <= '9')) return false;
    letter = letter || is_letter;
  }
  return letter && suffix.size() <= kLongest;
}

}  // namespace save_name_detail

// A name typed without an extension gets the filter's first one, as other
// desktop programs do ("bai" in the PDF filter is written as "bai.pdf"; a
// name ending in a dot, "bai.", too). A name that has one is kept as typed.
inline std::filesystem::path with_filter_extension(const std::filesystem::path& chosen,
                                                   const FileDialogFilter& filter) {
  if (filter.extensions.empty()) return chosen;
  std::string name = chosen.filename().string();
  auto dot = name.rfind('.');
  // A dot that leads the name starts a hidden file's name, not an extension.
  if (dot != std::string::npos && dot > 0 &&
      save_name_detail::reads_as_extension(std::string_view(name).substr(dot + 1), filter))
    return chosen;
  if (name.empty() || name == "." || name == "..") return chosen;
  if (name.ends_with('.')) name.pop_back();
  return chosen.parent_path() / (name + "." + filter.extensions.front());
}

}  // namespace vellora
