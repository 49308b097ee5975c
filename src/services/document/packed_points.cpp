#include "services/document/packed_points.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/document/json_text.h"
#include "util/panic.h"
#include "util/read_file.h"

namespace vellora {

namespace {

using json_text::past_string;
using json_text::skip_space;

static_assert(std::endian::native == std::endian::little, "the frame is written as the machine holds it");

// The scales tried, smallest first: a stroke's coordinates are written with
// two decimals and its pressure with three, so most arrays go at 1000.
constexpr std::array<std::int64_t, 7> kScales = {1, 10, 100, 1000, 10000, 100000, 1000000};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The numbers of the array that opens at `open`, with the index just past
// it; false for an empty array, anything but numbers, or a number a double
// does not hold (such an array stays in the text as it is).
bool read_numbers(std::string_view s, std::size_t open, std::vector<double>& out, std::size_t& end) {
  out.clear();
  std::size_t i = skip_space(s, open + 1);
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && is_number_char(s[i])) ++i;
    if (start == i) return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + i, v);
    if (ec != std::errc{} || ptr != s.data() + i || !std::isfinite(v)) return false;
    out.push_back(v);
    i = skip_space(s, i);
    if (i >= s.size()) return false;
    if (s[i] == ']') {
      end = i + 1;
      return true;
    }
    if (s[i] != ',') return false;
    i = skip_space(s, i + 1);
  }
  return false;
}

// The smallest scale at which every value comes back exactly (sign of zero
// included) as an int32 divided by it, as the page divides; 0 for none.
std::int64_t scale_of(const std::vector<double>& values) {
  for (std::int64_t k : kScales) {
    bool exact = true;
    for (double v : values) {
      double scaled = v * static_cast<double>(k);
      if (!(std::fabs(scaled) <= 2147483647.0)) {
        exact = false;
        break;
      }
      double back = static_cast<double>(std::llround(scaled)) / static_cast<double>(k);
      if (back != v || std::signbit(back) != std::signbit(v)) {
        exact = false;
        break;
      }
    }
    if (exact) return k;
  }
  return 0;
}

void put_u32(std::string& out, std::uint32_t v) {
  char bytes[4];
  std::memcpy(bytes, &v, 4);
  out.append(bytes, 4);
}

void put_varint(std::string& out, std::uint64_t z) {
  while (z >= 0x80) {
    out.push_back(static_cast<char>((z & 0x7f) | 0x80));
    z >>= 7;
  }
  out.push_back(static_cast<char>(z));
}

}  // namespace

bool packs(std::string_view json, std::size_t depth, std::size_t max_depth) {
  // The frame's counts are 32 bits wide; its text is never longer than the document.
  return depth <= max_depth && json.size() <= 0xffffffffu && json.find(kPackedPointsMark) == std::string_view::npos;
}

bool packs(std::string_view json, std::size_t max_depth) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < json.size();) {
    char c = json[i];
    if (c == '"') {
      i = past_string(json, i);
      continue;
    }
    if ((c == '[' || c == '{') && (deepest = std::max(deepest, ++depth)) > max_depth) return false;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    ++i;
  }
  return packs(json, deepest, max_depth);
}

std::optional<std::string> pack_points(std::string_view json, std::size_t max_depth) {
  if (json.find(kPackedPointsMark) != std::string_view::npos) return std::nullopt;
  std::string header;
  reserve_large(header, json.size() / 2 + 64);
  std::vector<std::uint32_t> runs;  // length, scale, for each run
  std::vector<double> doubles;
  std::string varints;
  std::vector<double> values;
  std::vector<std::int64_t> ints;
  std::size_t depth = 0;
  std::size_t copied = 0;
  std::size_t i = 0;
  constexpr std::string_view kKey = "\"points\"";
  while (i < json.size()) {
    char c = json[i];
    if (c == '"') {
      std::size_t start = i;
      // A string never closed runs to the end of the text.
      i = std::min(past_string(json, i), json.size());
      if (json.substr(start, i - start) != kKey) continue;
      // A string followed by a colon is a key.
      std::size_t colon = skip_space(json, i);
      if (colon >= json.size() || json[colon] != ':') continue;
      std::size_t open = skip_space(json, colon + 1);
      std::size_t end = 0;
      if (open >= json.size() || json[open] != '[' || !read_numbers(json, open, values, end)) continue;
      header.append(json.substr(copied, open - copied));
      header += "[\"";
      header += kPackedPointsMark;
      header += "\",";
      header += std::to_string(runs.size() / 2);
      header += ']';
      copied = end;
      i = end;
      std::int64_t k = scale_of(values);
      runs.push_back(static_cast<std::uint32_t>(values.size()));
      runs.push_back(static_cast<std::uint32_t>(k));
      if (k == 0) {
        doubles.insert(doubles.end(), values.begin(), values.end());
        continue;
      }
      ints.clear();
      for (std::size_t n = 0; n < values.size(); ++n) {
        ints.push_back(std::llround(values[n] * static_cast<double>(k)));
        std::int64_t delta = ints[n] - (n >= 3 ? ints[n - 3] : 0);
        put_varint(varints,
                   delta >= 0 ? static_cast<std::uint64_t>(delta) * 2 : static_cast<std::uint64_t>(-delta) * 2 - 1);
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > max_depth) return std::nullopt;
    } else if (c == ']' || c == '}') {
      // The bound holds only while the count follows the text: a close with
      // no open would wrap it, and every level after would be miscounted.
      if (depth == 0) panic("packed points: a close bracket with no open one");
      --depth;
    }
    ++i;
  }
  if (depth != 0) panic("packed points: the text ends inside an array or object");
  header.append(json.substr(copied));
  // The frame's counts are 32 bits wide; a text too big for them goes as it is.
  constexpr std::size_t kMax32 = 0xffffffffu;
  if (header.size() > kMax32 || runs.size() / 2 > kMax32 || doubles.size() > kMax32) return std::nullopt;

  std::string frame;
  std::size_t head = (4 + header.size() + 7) / 8 * 8;
  reserve_large(frame, head + 8 + runs.size() * 4 + doubles.size() * 8 + varints.size());
  put_u32(frame, static_cast<std::uint32_t>(header.size()));
  frame += header;
  frame.resize(head, '\0');
  put_u32(frame, static_cast<std::uint32_t>(runs.size() / 2));
  put_u32(frame, static_cast<std::uint32_t>(doubles.size()));
  for (std::uint32_t v : runs) put_u32(frame, v);
  frame.append(reinterpret_cast<const char*>(doubles.data()), doubles.size() * sizeof(double));
  frame += varints;
  return frame;
}

}  // namespace vellora
