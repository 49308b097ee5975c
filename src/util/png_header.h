// The picture size a PNG file declares in its header, read without decoding
// anything, so that a caller can refuse a small file that would unpack into
// an enormous bitmap.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellora {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The bytes open with the eight-byte PNG signature.
bool has_png_signature(std::string_view bytes);

// Width and height from the IHDR chunk that must follow the signature. Nothing
// when the signature is missing, the bytes end inside the header, the first
// chunk is not a 13-byte IHDR, or a dimension is 0 or above 2^31 - 1 (the
// format's own bounds). The chunk's CRC is left to the decoder.
std::optional<ImageSize> png_declared_size(std::string_view bytes);

}  // namespace vellora
