// libFuzzer target: any bytes through the picture decoders that decide what
// a picked, dropped or pasted file is. It must answer without reading
// past the end, and a file's first bytes must never refuse what the whole
// file is: a drop is refused on its head alone, so a picture whose head said
// "not a picture" would be turned away.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/assets/picture_decoder.h"

using vellora::PictureRead;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (vellora::read_picture(bytes) != PictureRead::Picture) return 0;
  for (std::size_t cut : {size / 4, size / 2, size - size / 4, size > 0 ? size - 1 : 0}) {
    if (vellora::read_picture(bytes.substr(0, cut)) == PictureRead::NotPicture) __builtin_trap();
  }
  return 0;
}
