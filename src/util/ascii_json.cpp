#include "util/ascii_json.h"

#include <cstdint>
#include <cstring>
#include <vector>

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

// The escape of one UTF-16 unit, six bytes at `out`.
void write_unit(char* out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
  std::memcpy(out, escape, 6);
}

// What one character beyond ASCII (or one ill-formed part) becomes: one or
// two escapes, written at `out`; how many bytes.
std::size_t write_escaped(char* out, std::int32_t code_point) {
  if (code_point < 0) {
    write_unit(out, 0xFFFD);
    return 6;
  }
  if (code_point >= 0x10000) {
    auto above = static_cast<std::uint32_t>(code_point) - 0x10000;
    write_unit(out, 0xD800 | (above >> 10));
    write_unit(out + 6, 0xDC00 | (above & 0x3FF));
    return 12;
  }
  write_unit(out, static_cast<std::uint32_t>(code_point));
  return 6;
}

// One character to escape: where it starts, how many bytes it spans.
struct Escape {
  std::size_t at;
  std::uint32_t length;
  std::int32_t code_point;
};

// Escapes remembered for an escape in place, at most one for every this
// many bytes of text: a text mostly beyond ASCII is copied instead, its
// list being larger than the text.
constexpr std::size_t kBytesPerEscape = 64;

std::string escaped_copy(std::string_view text, std::size_t first) {
  std::string out;
  reserve_large(out, text.size() + text.size() / 8 + 64);
  std::size_t copied = 0;
  char escape[12];
  for (std::size_t at = first; at < text.size(); at = next_non_ascii(text, at)) {
    out.append(text.data() + copied, at - copied);
    out.append(escape, write_escaped(escape, next_code_point(text, at)));
    copied = at;
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

}  // namespace

std::string ascii_json(std::string json) {
  const std::string_view text = json;
  const std::size_t first = next_non_ascii(text, 0);
  if (first == text.size()) return json;
  // A reply of megabytes is built with room to spare; escaping it there,
  // from the back, spares a second buffer of its size, whose fresh pages
  // cost more than the escaping (tens of milliseconds on a busy machine).
  std::vector<Escape> escapes;
  std::size_t grown = text.size();
  const std::size_t most = text.size() / kBytesPerEscape + 16;
  for (std::size_t at = first; at < text.size() && escapes.size() <= most; at = next_non_ascii(text, at)) {
    std::size_t start = at;
    std::int32_t code_point = next_code_point(text, at);
    escapes.push_back({start, static_cast<std::uint32_t>(at - start), code_point});
    grown += (code_point >= 0x10000 ? 12 : 6) - (at - start);
  }
  if (escapes.size() > most || grown > json.capacity()) return escaped_copy(text, first);
  std::size_t end = text.size();
  json.resize_and_overwrite(grown, [](char*, std::size_t n) { return n; });
  char* data = json.data();
  std::size_t to = grown;
  for (auto e = escapes.rbegin(); e != escapes.rend(); ++e) {
    std::size_t after = e->at + e->length;
    to -= end - after;
    std::memmove(data + to, data + after, end - after);
    char escape[12];
    std::size_t n = write_escaped(escape, e->code_point);
    to -= n;
    std::memcpy(data + to, escape, n);
    end = e->at;
  }
  return json;
}

}  // namespace vellora
