// Number texts of JSON read in one pass, and the test whether such a text
// is already the shortest form the canonical writer gives its value: most
// numbers of a document are copied rather than converted and written again.
#pragma once

#include <cstdint>
#include <string_view>

namespace vellora {

// A number text of digits with at most one point after an optional '-',
// read in one pass.
struct PlainDecimal {
  std::uint64_t digits = 0;  // the significant digits, while there are at most 15
  int significant = 0;
  int int_digits = 0;
  int frac_digits = -1;        // -1: no point
  int leading_frac_zeros = 0;  // zeros after the point before any significant digit
  int trailing_zeros = 0;      // zeros ending the text
  bool negative = false;
  bool leading_zero = false;  // the integer part starts with 0

  // Drops the zeros that end the fraction, keeping one digit after the
  // point; the number of characters dropped. The value stays the same.
  int drop_fraction_zeros() {
    int dropped = std::min(trailing_zeros, frac_digits - 1);
    if (dropped <= 0) return 0;
    frac_digits -= dropped;
    trailing_zeros -= dropped;
    if (digits != 0) {
      significant -= dropped;
      for (int j = 0; j < dropped; ++j) digits /= 10;
    }
    return dropped;
  }
};

// Fills `d` from `text`; false when it is not digits with at most one
// point after an optional '-' (the grammar of JSON is not checked: "01" and
// "1." are read).
bool read_plain_decimal(std::string_view text, PlainDecimal& d);

// Whether the reader's quick conversion of a number text is already the
// correctly rounded value: a plain decimal (no exponent) of at most 15
// significant digits and at most 22 after the point is an integer below
// 2^53 divided by an exactly held power of ten, one correctly rounded
// division. Most numbers of a document (points of strokes) are such.
inline bool reader_value_is_exact(const PlainDecimal& d) { return d.significant <= 15 && d.frac_digits <= 22; }

// That correctly rounded value, for a decimal that reader_value_is_exact
// accepts and that has a point, read from its text before any zeros are
// dropped.
double exact_plain_value(const PlainDecimal& d);

// True when the decimal `d` is exactly what append_json_double writes for
// `value`, its correctly rounded value.
bool is_shortest_decimal(const PlainDecimal& d, double value);

// True when `text`, a JSON number whose correctly rounded value is `value`,
// is exactly what append_json_double writes for that value.
bool is_shortest_double_text(std::string_view text, double value);

}  // namespace vellora
