/*
 * Reads UTF-8 text one code point at a time through next_code_point, on which counting, cutting,
 * trimming, space removal, validation and repair are built. A negative code point marks ill-formed
 * input, and each caller settles what that means: trimming and space removal keep the bytes,
 * validation fails, repair writes a replacement character. Composition hands the whole text to ICU
 * instead, and gives the text back unchanged where ICU cannot do the work. The slug, lower-casing,
 * hex and seconds helpers need no decoding.
 */
#include "util/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vellora {

// The caller keeps `i` below text.size(), since U8_NEXT reads the first byte unchecked. For C3 A9
// at 0 it returns 0xE9 and leaves `i` at 2.
std::int32_t next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  auto len = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

std::string_view code_point_prefix(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) next_code_point(text, i);
  return text.substr(0, i);
}

bool is_white_space(std::int32_t code_point) {
  return code_point >= 0 && u_hasBinaryProperty(code_point, UCHAR_WHITE_SPACE);
}

// Walks forward only, with `end` left just after the last code point that is not white space. For
// " a b " `begin` is 1 and `end` moves to 2, then 4, giving "a b"; text of white space alone gives
// an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    UChar32 c = next_code_point(text, next);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    UChar32 c = next_code_point(text, i);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    UChar32 c = next_code_point(text, i);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  // Documents of many megabytes are checked whole; they are mostly ASCII,
  // which is passed eight bytes at a time.
  const char* data = text.data();
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      // Each byte's top bit is tested at once, so the machine's byte order does not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

namespace {

// ICU's composing normaliser with the text as ICU takes it, or none when the
// text is too long for ICU or its data cannot be loaded.
struct NfcInput {
  // ICU owns this shared instance; it must not be deleted.
  const icu::Normalizer2* nfc = nullptr;
  // Refers to the caller's bytes, so it is good only while they live.
  icu::StringPiece piece;
};

std::optional<NfcInput> nfc_input(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return NfcInput{nfc, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))};
}

}  // namespace

bool is_nfc(std::string_view text) {
  auto input = nfc_input(text);
  // Without ICU the text counts as composed, which makes to_nfc return it as it is.
  if (!input) return true;
  UErrorCode status = U_ZERO_ERROR;
  bool composed = input->nfc->isNormalizedUTF8(input->piece, status);
  return U_FAILURE(status) || composed;
}

std::string to_nfc(std::string_view text) {
  // Most text is already composed; checking is cheaper than rewriting.
  if (is_nfc(text)) return std::string(text);
  // Read without a test below: is_nfc says false only after nfc_input succeeded for this same
  // text.
  auto input = nfc_input(text);
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  input->nfc->normalizeUTF8(0, input->piece, sink, nullptr, status);
  // Drops whatever the sink has received, so a partial result is not returned.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A lone bad byte becomes three, growing the text by two, so this leaves room for eight before
  // the string must grow.
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t from = i;
    if (next_code_point(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(from, i - from));
    }
  }
  return out;
}

// The limit counts kept bytes, not bytes read: "a b-c" with a limit of 3 gives "ab-".
std::string ascii_slug(std::string_view text, std::size_t limit, std::string_view extra) {
  std::string out;
  for (char ch : text) {
    if (out.size() >= limit) break;
    bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                extra.find(ch) != std::string_view::npos;
    if (keep) out.push_back(ch);
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000);
  char buffer[32];
  // Writes the shortest decimal that reads back as the same double, whatever the locale: 1500 ms
  // gives "1.5". No terminator is written, so the returned end sets the length.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(duration.count()) / 1000.0).ptr;
  return std::string(buffer, end);
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0x3F becomes "3f".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace vellora
