// Text helpers shared by every service. Counting is in Unicode code points
// where limits are given in characters; Unicode properties come from ICU.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellora {

// Decodes the code point at `i`, advancing `i`; an invalid byte yields a
// negative value and advances by one.
std::int32_t next_code_point(std::string_view text, std::size_t& i);

// Number of code points; an invalid byte counts as one.
std::size_t code_point_count(std::string_view text);

// The first `limit` code points of `text`, never splitting a sequence.
std::string_view code_point_prefix(std::string_view text, std::size_t limit);

// Whether a code point has the Unicode White_Space property (a tab, a
// no-break space, an ideographic space, ...); false for an invalid one.
bool is_white_space(std::int32_t code_point);

// Trims Unicode White_Space from both ends.
std::string_view trim_white_space(std::string_view text);

// The text with every Unicode White_Space character taken out, wherever it
// stands; invalid bytes are kept as they are.
std::string remove_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text in Unicode Normalization Form C: a letter and the marks that
// decompose from it written as the one precomposed character, so that text
// typed and text pasted with separate marks compare alike. Invalid bytes are
// kept as they are.
std::string to_nfc(std::string_view text);
// Whether to_nfc would give the text back unchanged.
bool is_nfc(std::string_view text);

// The text with each ill-formed UTF-8 sequence (its maximal subpart) turned
// into U+FFFD, for bytes from outside that are shown or parsed as text.
std::string utf8_lossy(std::string_view bytes);

// Keeps ASCII letters, digits and the bytes of `extra`, stopping after
// `limit` kept.
std::string ascii_slug(std::string_view text, std::size_t limit, std::string_view extra = "_-");

// ASCII letters lowered, every other byte as it is: for names, extensions
// and header names, which are ASCII by rule and must not follow the locale.
std::string lower_ascii(std::string_view text);

std::string to_hex(const unsigned char* bytes, std::size_t n);

// A time limit in seconds for a message: whole seconds as an integer,
// anything finer as a short decimal (the real limits are whole seconds,
// tests pass fractions of one).
std::string seconds_text(std::chrono::milliseconds duration);

// A hexadecimal digit's value, either case; -1 for any other byte.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vellora
