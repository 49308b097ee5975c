// What a file's bytes say it is, among the picture formats a lesson takes
// (PNG, JPEG, GIF, WebP): a picture only when its signature and header
// decode to a size the board can draw, and its data is there up to the
// format's own end (PNG's IEND chunk, JPEG's end of image after a scan,
// GIF's trailer after an image, WebP's RIFF size over a whole image chunk).
// The pixels themselves are not decoded: the walk goes from chunk to chunk
// and segment to segment, so a text file given a picture's name, a header
// that lies about its size, and a picture cut short are all told apart
// without unpacking anything.
#pragma once

#include <cstdint>
#include <string_view>

namespace vellora {

// The most pixels a picture may have. The web engines that draw the board
// (WebKitGTK in the window, Chromium for the page served on its own) refuse
// a picture of 2^29 pixels or more outright: 23,171 × 23,171 is a broken
// picture in both, where 23,170 × 23,170 still opens. Short of that bound,
// Chromium cannot make the bitmap that the exports draw: 23,170 × 23,170
// fails there, 20,000 × 20,000 works. Half the bound keeps clear of that
// edge, and of a 2 GiB bitmap of which an export holds a second copy beside
// the board's: 2^28 pixels, 16,384 × 16,384, is 1 GiB decoded.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

enum class PictureHeader {
  Picture,
  NotPicture,
  // The bytes end before the picture does, and what there is fits one: for
  // a file's first bytes, the rest decides; for a whole file, it is not a
  // picture.
  CutShort,
};

PictureHeader read_picture_header(std::string_view bytes);

}  // namespace vellora
