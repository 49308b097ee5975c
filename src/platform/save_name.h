// The name a save dialog's answer is written under.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_dialogs.h"
#include "util/text.h"

namespace vellora {

namespace save_name_detail {

inline char ascii_lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Extensions of the files a teacher keeps beside a lesson: documents,
// pictures, sound and video, archives, 3-D models. A typed "Toán 7.HK1" or
// "Lớp 6.A" ends in a class or term, not in one of these.
inline constexpr std::string_view kKnownExtensions =
    "pdf txt rtf doc docx odt xls xlsx ods csv ppt pptx odp key epub html htm md json xml "
    "png jpg jpeg gif webp bmp svg tif tiff heic ico "
    "mp3 wav ogg m4a flac mp4 webm mkv avi mov "
    "zip rar 7z tar gz glb gltf obj stl usd usdz usdc usda vellorabackup";

inline bool same_extension(std::string_view suffix, std::string_view ext) {
  if (ext.size() != suffix.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (ascii_lower(suffix[i]) != ext[i]) return false;
  return true;
}

// Whether the text after a name's last dot is an extension: one of the
// filter's own or of a known file type, in any ASCII case. A teacher's
// "Toán 6.2", "Bài 3.T2" or "Bài 1. Phân số" has none.
inline bool reads_as_extension(std::string_view suffix, const FileDialogFilter& filter) {
  if (suffix.empty()) return false;
  for (const auto& ext : filter.extensions)
    if (same_extension(suffix, ext)) return true;
  for (std::size_t at = 0; at < kKnownExtensions.size();) {
    std::size_t end = std::min(kKnownExtensions.find(' ', at), kKnownExtensions.size());
    if (same_extension(suffix, kKnownExtensions.substr(at, end - at))) return true;
    at = end + 1;
  }
  return false;
}

// The name without the dots and white space that end it (spaces, tabs,
// no-break and ideographic spaces alike).
inline std::string_view without_closing_dots(std::string_view name) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::int32_t c = next_code_point(name, i);
    if (c != '.' && !is_white_space(c)) end = i;
  }
  return name.substr(0, end);
}

}  // namespace save_name_detail

// A name typed without an extension gets the filter's first one, as other
// desktop programs do ("bai" in the PDF filter is written as "bai.pdf"). A
// name that has one is kept as typed. Dots and white space that end a name
// are dropped first, as a file system that cannot hold them would: they
// end no extension, and kept they would double one ("bai.pdf." and "bai.pdf "
// are "bai.pdf", "bai " is "bai.pdf", and so with a tab or a no-break
// space). A dot that leads the name starts a hidden file's name, as on the
// open road: ".pdf" has no extension and is written as ".pdf.pdf", a file
// the PDF filter opens again. A name of nothing but dots and white space
// keeps them all, having nothing else, and gets the extension after them;
// only "." and "..", which name no file, are left for the write to refuse.
inline std::filesystem::path with_filter_extension(const std::filesystem::path& chosen,
                                                   const FileDialogFilter& filter) {
  if (filter.extensions.empty()) return chosen;
  std::string name = chosen.filename().string();
  if (name.empty() || name == "." || name == "..") return chosen;
  std::string_view kept = save_name_detail::without_closing_dots(name);
  if (kept.empty()) return chosen.parent_path() / (name + "." + filter.extensions.front());
  auto dot = kept.rfind('.');
  if (dot != std::string::npos && dot > 0 && save_name_detail::reads_as_extension(kept.substr(dot + 1), filter))
    return chosen.parent_path() / std::string(kept);
  return chosen.parent_path() / (std::string(kept) + "." + filter.extensions.front());
}

}  // namespace vellora
