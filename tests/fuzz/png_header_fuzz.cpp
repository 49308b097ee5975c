// libFuzzer target: any bytes through the PNG header reader. It must answer
// a size within the format's bounds or nothing, and never read past the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/png_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto declared = vellora::png_declared_size(bytes);
  if (declared) {
    if (!vellora::has_png_signature(bytes) || size < 24) __builtin_trap();
    if (declared->width == 0 || declared->height == 0 || declared->width > 0x7FFF'FFFFu ||
        declared->height > 0x7FFF'FFFFu)
      __builtin_trap();
  }
  return 0;
}
