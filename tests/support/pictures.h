// Small real pictures, 2 by 1 pixels, one of each format a lesson takes,
// as ImageMagick wrote them, and black PNG pictures of any size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellora::test {

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string png_picture() {
  return from_hex(
      "89504e470d0a1a0a0000000d4948445200000002000000010103000000ceecedc900000003504c54453366cc202224a90000000a4944"
      "415408d76360000000020001e221bc330000000049454e44ae426082");
}

inline std::string jpeg_picture() {
  return from_hex(
      "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d"
      "3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112121815182f1a1a2f63423842"
      "6363636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363ffc00011"
      "080001000203012200021101031101ffc4001500010100000000000000000000000000000004ffc40014100100000000000000000000"
      "000000000000ffc40014010100000000000000000000000000000005ffc40014110100000000000000000000000000000000ffda000c"
      "03010002110311003f00800383dfffd9");
}

inline std::string gif_picture() {
  return from_hex("47494638396102000100f000003366cc00000021f90400000000002c0000000002000100000202040a003b");
}

// Lossless, then lossy.
inline std::string webp_picture() {
  return from_hex("524946461e000000574542505650384c110000002f010000000750b3ce94b9ff8188e87f0000");
}
inline std::string webp_lossy_picture() {
  return from_hex(
      "524946463a00000057454250565038202e000000d001009d012a0200010001402625a00274ba01f80003b000feee767ffead0f9687cb"
      "43f73effe41695cb77600000");
}

namespace detail {

inline std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFF;
}

inline std::string u32be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string typed = std::string(type) + std::string(data);
  return u32be(static_cast<std::uint32_t>(data.size())) + typed + u32be(crc32(typed));
}

// A zlib stream of `count` zero bytes: one fixed-code deflate block of a
// literal zero, then copies of 258 bytes from one back, then literals.
inline std::string zlib_zeros(std::uint64_t count) {
  std::string out = "\x78\x01";
  std::uint32_t bits = 0;
  int held = 0;
  auto put = [&](std::uint32_t value, int n) {  // least significant bit first
    bits |= value << held;
    held += n;
    for (; held >= 8; held -= 8, bits >>= 8) out.push_back(static_cast<char>(bits & 0xFF));
  };
  auto code = [&](std::uint32_t value, int n) {  // a Huffman code, most significant bit first
    for (int k = n - 1; k >= 0; --k) put((value >> k) & 1, 1);
  };
  put(1, 1);  // the last block
  put(1, 2);  // of fixed codes
  std::uint64_t left = count;
  if (left > 0) code(0x30, 8), --left;                         // the literal 0
  for (; left >= 258; left -= 258) code(0xC5, 8), code(0, 5);  // length 258, distance 1
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // the block's end
  if (held > 0) put(0, 8 - held);
  std::uint32_t adler = static_cast<std::uint32_t>((count % 65521) << 16 | 1);
  return out + u32be(adler);
}

}  // namespace detail

// A real black PNG of 8-bit RGB pixels, `side` by `side`: rows of three
// bytes a pixel to inflate and unfilter, in a few hundred kilobytes.
inline std::string black_rgb_png(std::uint32_t side) {
  std::string header = detail::u32be(side) + detail::u32be(side) + std::string("\x08\x02\x00\x00\x00", 5);
  return "\x89PNG\r\n\x1a\n" + detail::png_chunk("IHDR", header) +
         detail::png_chunk("IDAT", detail::zlib_zeros(std::uint64_t{side} * (1 + std::uint64_t{side} * 3))) +
         detail::png_chunk("IEND", "");
}

// A real black PNG of 16-bit RGBA pixels, `side` by `side`: eight bytes a
// pixel, 2 GiB of rows at the pixel limit in 2 MB, the most rows a PNG of
// its size unpacks to.
inline std::string black_rgba16_png(std::uint32_t side) {
  std::string header = detail::u32be(side) + detail::u32be(side) + std::string("\x10\x06\x00\x00\x00", 5);
  return "\x89PNG\r\n\x1a\n" + detail::png_chunk("IHDR", header) +
         detail::png_chunk("IDAT", detail::zlib_zeros(std::uint64_t{side} * (1 + std::uint64_t{side} * 8))) +
         detail::png_chunk("IEND", "");
}

// A real black PNG of `width` by `height` pixels, one bit each: a picture of
// hundreds of millions of pixels in a few hundred kilobytes.
inline std::string black_png(std::uint32_t width, std::uint32_t height) {
  std::string header = detail::u32be(width) + detail::u32be(height) + std::string("\x01\x00\x00\x00\x00", 5);
  std::uint64_t row = 1 + (std::uint64_t{width} + 7) / 8;  // the filter byte, then the pixels
  return "\x89PNG\r\n\x1a\n" + detail::png_chunk("IHDR", header) +
         detail::png_chunk("IDAT", detail::zlib_zeros(row * height)) + detail::png_chunk("IEND", "");
}

}  // namespace vellora::test
