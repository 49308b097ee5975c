#include "util/ascii_json.h"

#include <cstdint>
#include <cstring>

#include "util/read_file.h"
#include "util/text.h"

namespace vellora {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Where the first byte from 0x80 up stands at or after `from`; a document
// is mostly ASCII, which is passed over eight bytes at a time.
std::size_t next_non_ascii(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & kHighBits) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

void append_unit(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
  out.append(escape, 6);
}

}  // namespace

std::string ascii_json(std::string json) {
  const std::string_view text = json;
  std::size_t at = next_non_ascii(text, 0);
  if (at == text.size()) return json;
  std::string out;
  reserve_large(out, text.size() + text.size() / 8 + 64);
  std::size_t copied = 0;
  while (at < text.size()) {
    out.append(text.data() + copied, at - copied);
    auto code_point = next_code_point(text, at);
    if (code_point < 0) {
      append_unit(out, 0xFFFD);
    } else if (code_point >= 0x10000) {
      auto above = static_cast<std::uint32_t>(code_point) - 0x10000;
      append_unit(out, 0xD800 | (above >> 10));
      append_unit(out, 0xDC00 | (above & 0x3FF));
    } else {
      append_unit(out, static_cast<std::uint32_t>(code_point));
    }
    copied = at;
    at = next_non_ascii(text, at);
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

}  // namespace vellora
