// libFuzzer target: any bytes as a lossless WebP image's data, through the
// reader of its header that the picture check trusts to refuse only what
// libwebp cannot decode: whatever it refuses, libwebp must refuse too, and
// it must answer without reading past the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <webp/decode.h>

#include "services/assets/webp_lossless_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSignature = 5;  // the signature byte, 14 + 14 bits of sizes, alpha, version
  if (size < kSignature || data[0] != 0x2f) return 0;
  std::uint32_t sizes = data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint32_t>(data[4]) << 24;
  std::uint32_t width = (sizes & 0x3FFF) + 1, height = (sizes >> 14 & 0x3FFF) + 1;
  // libwebp keeps every pixel: small pictures keep each run short.
  if (std::uint64_t{width} * height > (1u << 20)) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  if (vellora::read_webp_lossless_header(stream, 8 * kSignature, width, height)) return 0;
  int decoded_width = 0, decoded_height = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(data, size, &decoded_width, &decoded_height);
  if (pixels) __builtin_trap();
  return 0;
}
