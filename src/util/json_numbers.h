// Number texts of JSON read in one pass, and the test whether such a text
// is already the shortest form the canonical writer gives its value: most
// numbers of a document are copied rather than converted and written again.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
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
// dropped: the reader's own conversion, the digits as an integer, then one
// division by a power of ten held exactly. (Inline, as the next one: they
// run for every number of a document.)
inline double exact_plain_value(const PlainDecimal& d) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double value = static_cast<double>(d.digits) / kPowersOfTen[d.frac_digits];
  return d.negative ? -value : value;
}

// True when the decimal `d` is exactly what append_json_double writes for
// `value`, its correctly rounded value.
//
// The writer's shortest form of a double v = f * 2^e is the decimal of
// fewest digits inside v's rounding interval, printed without exponent from
// 1e-4 up to 1e15. A text "i.f" of at most 15 significant digits and no
// trailing zero is the only decimal of that many digits that rounds to v,
// since 15-digit decimals all round to distinct doubles; so it is the
// writer's choice provided it is not at the very edge of the interval, where
// the writer's 64-bit arithmetic shaves a little off. The distance to v is
// measured exactly: (D - v) * 10^k * 2^-e = s * 2^-e - f * 10^k, for
// D = s / 10^k.
inline bool is_shortest_decimal(const PlainDecimal& d, double value) {
  if (d.significant > 15 || d.frac_digits <= 0 || d.trailing_zeros > 0 || d.digits == 0 || d.int_digits == 0) {
    return false;
  }
  if (d.int_digits > 1 && d.leading_zero) return false;
  bool int_zero = d.int_digits == 1 && d.leading_zero;
  if (int_zero && d.leading_frac_zeros > 3) return false;
  if (std::signbit(value) != d.negative || !std::isfinite(value)) return false;
  std::uint64_t s = d.digits;

  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0) return false;  // subnormal
  std::uint64_t f = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  int shift = 1075 - biased;  // v = f * 2^-shift
  if (shift <= 0 || shift > 120) return false;
  int k = d.frac_digits;
  if (k > 22) return false;
  using I128 = __int128;
  static constexpr auto kPowersOfTen = [] {
    std::array<I128, 23> p{};
    p[0] = 1;
    for (std::size_t j = 1; j < p.size(); ++j) p[j] = p[j - 1] * 10;
    return p;
  }();
  I128 pow10 = kPowersOfTen[static_cast<std::size_t>(k)];
  // s < 10^15 < 2^50; keep s * 2^shift below 2^126.
  if (shift > 75 && (s >> (126 - shift)) != 0) return false;
  I128 n = (static_cast<I128>(s) << shift) - static_cast<I128>(f) * pow10;
  I128 magnitude = n < 0 ? -n : n;
  // Inside the interval by a margin of 1/64 ulp; the gap below a power of
  // two is half as wide.
  bool narrow_below = f == (std::uint64_t{1} << 52) && n < 0;
  return magnitude * 64 < (narrow_below ? 15 : 31) * pow10;
}

// is_shortest_decimal's answer, from integers alone, for a decimal of 1 to 3
// digits after the point, the last of them not 0, and at most 15
// significant digits (so its value lies below 1e14): `digits` is its
// digits read as one integer, point left out ("0.567" is 567).
//
// With D = digits / 10^k and its double v = f * 2^-S, the distance the
// check measures is |digits * 2^(S-k) - f * 5^k| * 2^k, and f is
// digits * 2^(S-k) / 5^k rounded: so that distance over 10^k is the
// remainder r of digits * 2^(S-k) by 5^k, or 5^k - r, over 5^k. Such a D is
// never within half a step of a power of two other than itself, so the
// narrow gap below one never applies, and S comes from D alone. 5^k is
// odd, so the nearer of r and 5^k - r is at most (5^k - 1) / 2: for k <= 2
// always inside the writer's margin of 31/64 of 5^k.
inline bool short_decimal_is_shortest(std::uint64_t digits, int frac_digits) {
  if (frac_digits <= 2) return true;
  // 2^i mod 125.
  static constexpr auto kTwoPowersMod125 = [] {
    std::array<std::uint32_t, 64> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 2 % 125;
    return p;
  }();
  // e = floor(log2(digits / 1000)), one of two values next to that of digits.
  // It is bits - 9 when digits / 1000 >= 2^(bits - 9); both sides of that
  // test times 2^9 * 1000 stay below 2^59.
  int bits = std::bit_width(digits) - 1;
  int e = bits - 10 + ((digits << 9) >= (std::uint64_t{1000} << bits) ? 1 : 0);
  // S - 3 = 52 - e - 3, for e from -10 (0.001) to 39 (below 1e12).
  std::uint64_t r = digits % 125 * kTwoPowersMod125[static_cast<std::size_t>(49 - e)] % 125;
  return std::min<std::uint64_t>(r, 125 - r) * 64 < 31 * 125;
}

// True when `text`, a JSON number whose correctly rounded value is `value`,
// is exactly what append_json_double writes for that value.
bool is_shortest_double_text(std::string_view text, double value);

}  // namespace vellora
