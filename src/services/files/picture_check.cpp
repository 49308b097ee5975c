#include "services/files/picture_check.h"

#include "services/assets/picture_decoder.h"
#include "services/files/picked_files.h"
#include "util/text.h"

namespace vellora {

namespace {

constexpr std::string_view kFormats = "ảnh PNG, JPEG, GIF hoặc WebP đọc được.";

AppError not_a_picture(const std::filesystem::path& from) {
  std::string name = picked_display_name(from);
  return with_detail_str(app_error_input("Tệp “" + name + "” không phải " + std::string(kFormats)), "name", name);
}

}  // namespace

bool is_picture_extension(std::string_view ext) {
  static const auto filter = file_dialog_filters("image");
  if (!filter) return false;
  std::string lower = lower_ascii(ext);
  for (const auto& candidate : filter->extensions)
    if (candidate == lower) return true;
  return false;
}

Status check_picture_file(std::string_view bytes, const std::filesystem::path& from) {
  if (read_picture(bytes) == PictureRead::Picture) return {};
  return fail(not_a_picture(from));
}

Status check_picture_bytes(std::string_view bytes) {
  if (read_picture(bytes) == PictureRead::Picture) return {};
  return fail(app_error_input("Nội dung này không phải " + std::string(kFormats)));
}

Status check_picture_head(std::string_view head, const std::filesystem::path& from) {
  auto header = read_picture(head);
  if (header == PictureRead::Picture || (header == PictureRead::CutShort && head.size() == kPictureHeadBytes))
    return {};
  return fail(not_a_picture(from));
}

}  // namespace vellora
