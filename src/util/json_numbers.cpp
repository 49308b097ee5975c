#include "util/json_numbers.h"

#include <array>
#include <cmath>
#include <cstring>

namespace vellora {

bool read_plain_decimal(std::string_view text, PlainDecimal& d) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (p < end && *p == '-') d.negative = true, ++p;
  d.leading_zero = p < end && *p == '0';
  auto take = [&d](char c) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (d.significant > 0 || digit != 0) {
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
  d.trailing_zeros = 0;
  for (++p; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    ++d.frac_digits;
    if (d.significant == 0 && *p == '0') ++d.leading_frac_zeros;
    take(*p);
  }
  return true;
}

// The reader's own conversion: the digits as an integer, then one division
// by a power of ten held exactly.
double exact_plain_value(const PlainDecimal& d) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double value = static_cast<double>(d.digits) / kPowersOfTen[d.frac_digits];
  return d.negative ? -value : value;
}

// The writer's shortest form of a double v = f * 2^e is the decimal of
// fewest digits inside v's rounding interval, printed without exponent from
// 1e-4 up to 1e15. A text "i.f" of at most 15 significant digits and no
// trailing zero is the only decimal of that many digits that rounds to v,
// since 15-digit decimals all round to distinct doubles; so it is the
// writer's choice provided it is not at the very edge of the interval, where
// the writer's 64-bit arithmetic shaves a little off. The distance to v is
// measured exactly: (D - v) * 10^k * 2^-e = s * 2^-e - f * 10^k, for
// D = s / 10^k.
bool is_shortest_decimal(const PlainDecimal& d, double value) {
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

bool is_shortest_double_text(std::string_view text, double value) {
  PlainDecimal decimal;
  return read_plain_decimal(text, decimal) && is_shortest_decimal(decimal, value);
}

}  // namespace vellora
