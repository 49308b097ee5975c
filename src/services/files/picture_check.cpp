#include "services/files/picture_check.h"

#include <algorithm>
#include <semaphore>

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

// Two pictures are read at once, the rest wait their turn. Reading one at
// the limits holds hundreds of megabytes for seconds, and a drop or a paste
// brings many at once: five together took the process to 1.85 GB, and a
// school laptop has 4 GB. Two keep a second core busy while one waits.
std::counting_semaphore<2> reading_slots(2);

PictureRead read_in_turn(std::string_view bytes) {
  reading_slots.acquire();
  struct Release {
    ~Release() { reading_slots.release(); }
  } release;
  return read_picture(bytes);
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
  if (read_in_turn(bytes) == PictureRead::Picture) return {};
  return fail(not_a_picture(from));
}

Status check_picture_bytes(std::string_view bytes) {
  if (read_in_turn(bytes) == PictureRead::Picture) return {};
  return fail(app_error_input("Nội dung này không phải " + std::string(kFormats)));
}

Status check_picture_head(std::string_view head, const std::filesystem::path& from) {
  auto header = read_in_turn(head);
  if (header == PictureRead::Picture || (header == PictureRead::CutShort && head.size() == kPictureHeadBytes))
    return {};
  return fail(not_a_picture(from));
}

bool is_stored_picture_extension(std::string_view ext) {
  // The names the web engines' own pickers give pictures.
  static constexpr std::string_view kNames[] = {"png",  "apng", "jpg",  "jpeg", "jpe",  "jfif", "pjpeg", "pjp",
                                                "gif",  "webp", "bmp",  "dib",  "svg",  "svgz", "ico",   "cur",
                                                "avif", "tif",  "tiff", "xbm",  "heic", "heif"};
  std::string lower = lower_ascii(ext);
  return std::ranges::find(kNames, std::string_view(lower)) != std::end(kNames);
}

Status check_stored_picture(std::string_view bytes, std::string_view ext) {
  if (!is_stored_picture_extension(ext)) return {};
  return check_picture_bytes(bytes);
}

}  // namespace vellora
