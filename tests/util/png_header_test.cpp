// The size a PNG declares, from its first 24 bytes.
#include "util/png_header.h"

#include <gtest/gtest.h>

using namespace vellora;

namespace {

// Lays out 29 bytes: signature 8, length 4, type 4, width 4, height 4, then 5 more. The height
// therefore ends at byte 24, and no CRC follows.
std::string png_head(std::uint32_t length, std::string_view type, std::uint32_t w, std::uint32_t h) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto u32 = [&](std::uint32_t v) {
    // Most significant byte first, as PNG stores integers: 1280 is 0x500 and goes out as 00 00 05
    // 00.
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((v >> shift) & 0xFF);
  };
  u32(length);
  out += type;
  u32(w);
  u32(h);
  // The count of 5 is needed: without it the string would end at the first zero byte, after two.
  out += std::string("\x08\x06\x00\x00\x00", 5);  // depth, colour type, methods
  return out;
}

TEST(PngHeader, DeclaredSizeOrNothing) {
  struct Case {
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  const std::string good = png_head(13, "IHDR", 1280, 200);
  // The limits are tried from both sides: 24 bytes against 23, and 0x7FFFFFFF against 0x80000000.
  const Case cases[] = {
      {good, std::pair{1280u, 200u}},
      {good.substr(0, 24), std::pair{1280u, 200u}},
      {good.substr(0, 23), std::nullopt},
      {good.substr(0, 8), std::nullopt},
      {"", std::nullopt},
      {png_head(13, "IHDR", 0x7FFF'FFFF, 1), std::pair{0x7FFF'FFFFu, 1u}},
      {png_head(13, "IHDR", 0x8000'0000, 1), std::nullopt},
      {png_head(13, "IHDR", 1, 0xFFFF'FFFF), std::nullopt},
      {png_head(13, "IHDR", 0, 5), std::nullopt},
      {png_head(13, "IHDR", 5, 0), std::nullopt},
      {png_head(14, "IHDR", 5, 5), std::nullopt},
      {png_head(13, "IDAT", 5, 5), std::nullopt},
      {png_head(13, "ihdr", 5, 5), std::nullopt},
      {"\x88" + good.substr(1), std::nullopt},
      {"GIF89a" + good.substr(6), std::nullopt},
  };
  for (const auto& c : cases) {
    auto size = png_declared_size(c.bytes);
    // Fatal on a mismatch, so that below a value in `size` means `c.size` holds one too.
    ASSERT_EQ(size.has_value(), c.size.has_value()) << ::testing::PrintToString(c.bytes);
    if (size) {
      EXPECT_EQ(size->width, c.size->first);
      EXPECT_EQ(size->height, c.size->second);
    }
  }
  // The signature needs only its own 8 bytes, too few for a size above.
  EXPECT_TRUE(has_png_signature(good.substr(0, 8)));
  EXPECT_FALSE(has_png_signature(good.substr(0, 7)));
}

}  // namespace
