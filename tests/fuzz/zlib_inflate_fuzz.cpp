// libFuzzer target: any bytes as a zlib stream, inflated by our streaming
// inflater and by zlib's own inflate from the same pieces. They must stop
// alike (stream end, broken, out of input) with the same bytes given.
// The first byte places the one cut between two pieces.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../support/inflate_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  const auto pieces = vellora::test::pieces_of(stream, {cut});
  const auto zlib = vellora::test::zlib_inflated(pieces);
  const auto ours = vellora::test::ours_inflated(pieces);
  if (!(zlib == ours)) __builtin_trap();
  return 0;
}
