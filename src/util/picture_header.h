// What a file's first bytes say it is, among the picture formats a lesson
// takes (PNG, JPEG, GIF, WebP): its signature and a header that decodes to
// a picture of some size. Nothing beyond the header is decoded, so a
// picture cut short after it still passes; a text file, or any other file,
// given a picture's name does not.
#pragma once

#include <string_view>

namespace vellora {

enum class PictureHeader {
  Picture,
  NotPicture,
  // The bytes end before the header is whole, and what there is fits one:
  // for a file's first bytes, the rest decides; for a whole file, it is
  // not a picture.
  CutShort,
};

PictureHeader read_picture_header(std::string_view bytes);

}  // namespace vellora
