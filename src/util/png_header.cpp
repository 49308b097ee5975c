/*
 * Reads the dimensions a PNG states in its first 24 bytes, once the signature and the IHDR chunk's
 * length and type have matched.
 */
#include "util/png_header.h"

namespace vellora {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Without the cast, a byte of 0x80 or more could sign-extend over the bits already shifted in.
  // Bytes 00 00 01 02 give 258.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

bool has_png_signature(std::string_view bytes) { return bytes.starts_with(kSignature); }

std::optional<ImageSize> png_declared_size(std::string_view bytes) {
  // Signature, chunk length, chunk type, then width and height.
  constexpr std::size_t kLength = 8, kType = 12, kWidth = 16, kHeight = 20, kEnd = 24;
  constexpr std::uint32_t kMaxDimension = 0x7FFF'FFFF;
  // This length test must come first: the reads below index up to byte 23 unchecked.
  if (!has_png_signature(bytes) || bytes.size() < kEnd) return std::nullopt;
  if (big_endian_u32(bytes, kLength) != 13 || bytes.substr(kType, 4) != "IHDR") return std::nullopt;
  ImageSize size{big_endian_u32(bytes, kWidth), big_endian_u32(bytes, kHeight)};
  if (size.width == 0 || size.height == 0 || size.width > kMaxDimension || size.height > kMaxDimension)
    return std::nullopt;
  return size;
}

}  // namespace vellora
