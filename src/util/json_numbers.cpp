/*
 * Scans a number text once into digit counts, from which the header's integer test tells whether
 * the text is already in shortest form.
 */
#include "util/json_numbers.h"

#include <array>
#include <cmath>
#include <cstring>

namespace vellora {

// `d` must come in fresh, since most counts are added to, not reset.
bool read_plain_decimal(std::string_view text, PlainDecimal& d) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (p < end && *p == '-') d.negative = true, ++p;
  d.leading_zero = p < end && *p == '0';
  auto take = [&d](char c) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (d.significant > 0 || digit != 0) {
      // Counting goes on past 15 digits but accumulating stops, so `digits` cannot overflow.
      if (++d.significant <= 15) d.digits = d.digits * 10 + digit;
    }
    d.trailing_zeros = digit == 0 ? d.trailing_zeros + 1 : 0;
  };
  for (; p < end && *p != '.'; ++p) {
    if (*p < '0' || *p > '9') return false;
    ++d.int_digits;
    take(*p);
  }
  if (p == end) return true;
  d.frac_digits = 0;
  // Integer zeros no longer count: "10.50" ends with 1.
  d.trailing_zeros = 0;
  for (++p; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    ++d.frac_digits;
    if (d.significant == 0 && *p == '0') ++d.leading_frac_zeros;
    take(*p);
  }
  return true;
}

bool is_shortest_double_text(std::string_view text, double value) {
  PlainDecimal decimal;
  return read_plain_decimal(text, decimal) && is_shortest_decimal(decimal, value);
}

}  // namespace vellora
