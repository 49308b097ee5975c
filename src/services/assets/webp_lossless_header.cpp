#include "services/assets/webp_lossless_header.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace vellora {

namespace {

constexpr int kLiteralCodes = 256, kLengthCodes = 24, kDistanceCodes = 40;
constexpr int kMaxCacheBits = 11;
constexpr int kMaxCodeLength = 15;
constexpr int kCodeLengthCodes = 19;

// libwebp's lookup tables for one group, in entries of four bytes (a bit
// count and a symbol): the most its five codes' tables can take, by the
// size of the colour cache. The group itself keeps its tables' pointers and
// a packed table of 64 entries of eight bytes: 568 bytes.
constexpr std::uint64_t kFixedTableSize = 630 * 3 + 410;
constexpr std::array<std::uint64_t, kMaxCacheBits + 1> kTableSize = {
    kFixedTableSize + 654, kFixedTableSize + 656,  kFixedTableSize + 658,  kFixedTableSize + 662,
    kFixedTableSize + 670, kFixedTableSize + 686,  kFixedTableSize + 718,  kFixedTableSize + 782,
    kFixedTableSize + 912, kFixedTableSize + 1168, kFixedTableSize + 1680, kFixedTableSize + 2704};
constexpr std::uint64_t kTableEntryBytes = 4, kGroupBytes = 568;

// What one group holds. libwebp allocates the tables of all groups at once,
// and a second block of that size when the last table ends exactly at the
// first's end: the bound counts both.
constexpr std::uint64_t group_bytes(int cache_bits) {
  return kGroupBytes + 2 * kTableSize[static_cast<std::size_t>(cache_bits)] * kTableEntryBytes;
}

// The part of a sub-image's read that goes once it is read: its one group
// and its colour cache, at their largest.
constexpr std::uint64_t kSubImageState = group_bytes(kMaxCacheBits) + (std::uint64_t{4} << kMaxCacheBits);

// Least significant bit first. Past its end the stream reads as zeros, as
// libwebp's does: a stream shorter than its reader's 64-bit window reads
// that far without running out.
class Bits {
 public:
  Bits(std::string_view bytes, std::uint64_t first_bit)
      : bytes_(bytes), at_(first_bit), end_(8 * std::max<std::uint64_t>(bytes.size(), 8)) {}

  // The next `n` bits (at most 32), not taken.
  std::uint32_t peek(int n) const {
    std::uint64_t byte = at_ >> 3;
    std::uint64_t window = 0;
    if (byte + 8 <= bytes_.size() && std::endian::native == std::endian::little) {
      std::memcpy(&window, bytes_.data() + byte, 8);
    } else {
      for (std::uint64_t i = 0; i < 8 && byte + i < bytes_.size(); ++i)
        window |= std::uint64_t{static_cast<unsigned char>(bytes_[byte + i])} << (8 * i);
    }
    return static_cast<std::uint32_t>((window >> (at_ & 7)) & ((std::uint64_t{1} << n) - 1));
  }
  void skip(int n) { at_ += static_cast<std::uint64_t>(n); }
  std::uint32_t read(int n) {
    std::uint32_t value = peek(n);
    skip(n);
    return value;
  }
  bool ran_out() const { return at_ > end_; }

 private:
  std::string_view bytes_;
  std::uint64_t at_, end_;
};

// A prefix code as a table indexed by its longest code's bits: each entry a
// symbol and its length.
class PrefixCode {
 public:
  // Canonical codes of these lengths, as libwebp takes them: one symbol of
  // any length (read in no bits), or a complete code; none at all, or a
  // code that leaves some bit pattern without a symbol or gives one two, is
  // refused.
  bool build(const std::vector<int>& lengths) {
    std::array<int, kMaxCodeLength + 1> count{};
    int symbols = 0, last = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      ++count[static_cast<std::size_t>(lengths[s])];
      if (lengths[s] > 0) ++symbols, last = static_cast<int>(s);
    }
    if (symbols == 0) return false;
    if (symbols == 1) {
      bits_ = 0;
      table_.assign(1, static_cast<std::uint32_t>(last) << 8);
      return true;
    }
    std::uint64_t kraft = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len)
      kraft += static_cast<std::uint64_t>(count[static_cast<std::size_t>(len)]) << (kMaxCodeLength - len);
    if (kraft != std::uint64_t{1} << kMaxCodeLength) return false;
    bits_ = kMaxCodeLength;
    while (count[static_cast<std::size_t>(bits_)] == 0) --bits_;
    table_.assign(std::size_t{1} << bits_, 0);
    std::array<std::uint32_t, kMaxCodeLength + 2> next{};
    for (int len = 1; len <= kMaxCodeLength; ++len)
      next[static_cast<std::size_t>(len) + 1] =
          (next[static_cast<std::size_t>(len)] + static_cast<std::uint32_t>(count[static_cast<std::size_t>(len)])) << 1;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      int len = lengths[s];
      if (len == 0) continue;
      std::uint32_t code = next[static_cast<std::size_t>(len)]++;
      // The code's first bit is the stream's first: reversed, it indexes
      // the table by the bits as they come.
      std::uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
      for (std::uint32_t at = reversed; at < table_.size(); at += 1u << len)
        table_[at] = static_cast<std::uint32_t>(s) << 8 | static_cast<std::uint32_t>(len);
    }
    return true;
  }

  int read(Bits& in) const {
    std::uint32_t entry = table_[in.peek(bits_)];
    in.skip(static_cast<int>(entry & 0xFF));
    return static_cast<int>(entry >> 8);
  }

 private:
  int bits_ = 0;
  std::vector<std::uint32_t> table_;
};

// One prefix code of an alphabet of `size` symbols: a simple code of one or
// two symbols, or code lengths coded by a code of their own.
bool read_code(Bits& in, int size, PrefixCode& code) {
  std::vector<int> lengths(static_cast<std::size_t>(size), 0);
  if (in.read(1) == 1) {
    int symbols = static_cast<int>(in.read(1)) + 1;
    int first = static_cast<int>(in.read(in.read(1) == 0 ? 1 : 8));
    // A symbol past the alphabet is no symbol of it.
    if (first < size) lengths[static_cast<std::size_t>(first)] = 1;
    if (symbols == 2) {
      int second = static_cast<int>(in.read(8));
      if (second < size) lengths[static_cast<std::size_t>(second)] = 1;
    }
  } else {
    static constexpr std::array<int, kCodeLengthCodes> kOrder = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                 7,  8,  9, 10, 11, 12, 13, 14, 15};
    int given = static_cast<int>(in.read(4)) + 4;
    std::vector<int> length_lengths(kCodeLengthCodes, 0);
    for (int i = 0; i < given; ++i)
      length_lengths[static_cast<std::size_t>(kOrder[static_cast<std::size_t>(i)])] = static_cast<int>(in.read(3));
    PrefixCode length_code;
    if (!length_code.build(length_lengths)) return false;
    int max_symbol = size;
    if (in.read(1) == 1) {
      int bits = 2 + 2 * static_cast<int>(in.read(3));
      max_symbol = 2 + static_cast<int>(in.read(bits));
      if (max_symbol > size) return false;
    }
    int previous = 8;  // what a repeat of the previous length repeats before any
    for (int symbol = 0; symbol < size && max_symbol-- > 0;) {
      int length = length_code.read(in);
      if (length < 16) {
        lengths[static_cast<std::size_t>(symbol++)] = length;
        if (length != 0) previous = length;
        continue;
      }
      static constexpr int kExtraBits[] = {2, 3, 7}, kOffset[] = {3, 3, 11};
      int repeat = static_cast<int>(in.read(kExtraBits[length - 16])) + kOffset[length - 16];
      if (symbol + repeat > size) return false;
      std::fill_n(lengths.begin() + symbol, repeat, length == 16 ? previous : 0);
      symbol += repeat;
    }
  }
  if (in.ran_out()) return false;
  return code.build(lengths);
}

std::uint64_t subsampled(std::uint64_t size, int bits) { return (size + (std::uint64_t{1} << bits) - 1) >> bits; }

// A copy's length or distance: its prefix symbol and the extra bits that
// follow it.
std::uint64_t copy_amount(int symbol, Bits& in) {
  if (symbol < 4) return static_cast<std::uint64_t>(symbol) + 1;
  int extra = (symbol - 2) >> 1;
  std::uint64_t offset = (std::uint64_t{2} + static_cast<std::uint64_t>(symbol & 1)) << extra;
  return offset + in.read(extra) + 1;
}

// The distance a copy's distance code names: the first 120 codes are the
// nearest pixels in the rows above and to the left, the rest a count back.
std::uint64_t pixel_distance(std::uint64_t width, std::uint64_t code) {
  static constexpr std::array<std::uint8_t, 120> kPlane = {
      0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
      0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
      0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
      0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
      0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
      0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
      0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};
  if (code > kPlane.size()) return code - kPlane.size();
  int plane = kPlane[static_cast<std::size_t>(code - 1)];
  std::int64_t distance = (plane >> 4) * static_cast<std::int64_t>(width) + (8 - (plane & 0xF));
  return distance >= 1 ? static_cast<std::uint64_t>(distance) : 1;
}

// A sub-image: its colour cache, its one group of codes, its pixels. Their
// values are kept in `values` when given (the entropy image's), else only
// their count is followed: nothing after a transform's data depends on it.
bool read_sub_image(Bits& in, std::uint64_t width, std::uint64_t height, std::vector<std::uint32_t>* values) {
  int cache_bits = 0;
  if (in.read(1) == 1) {
    cache_bits = static_cast<int>(in.read(4));
    if (cache_bits < 1 || cache_bits > kMaxCacheBits) return false;
  }
  const int cache_size = cache_bits > 0 ? 1 << cache_bits : 0;
  std::array<PrefixCode, 5> codes;  // green with lengths and cache keys, red, blue, alpha, distance
  const int sizes[] = {kLiteralCodes + kLengthCodes + cache_size, kLiteralCodes, kLiteralCodes, kLiteralCodes,
                       kDistanceCodes};
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (!read_code(in, sizes[i], codes[i])) return false;
  auto& [green, red, blue, alpha, distance] = codes;

  const std::uint64_t pixels = width * height;
  std::vector<std::uint32_t> cache(values ? static_cast<std::size_t>(cache_size) : 0);
  if (values) values->assign(static_cast<std::size_t>(pixels), 0);
  auto remember = [&](std::uint32_t argb) {
    if (!cache.empty()) cache[(argb * 0x1e35a7bdu) >> (32 - cache_bits)] = argb;
  };
  for (std::uint64_t at = 0; at < pixels;) {
    int code = green.read(in);
    if (code < kLiteralCodes) {
      std::uint32_t r = static_cast<std::uint32_t>(red.read(in)), b = static_cast<std::uint32_t>(blue.read(in));
      std::uint32_t a = static_cast<std::uint32_t>(alpha.read(in));
      if (in.ran_out()) return false;
      std::uint32_t argb = a << 24 | r << 16 | static_cast<std::uint32_t>(code) << 8 | b;
      if (values) (*values)[static_cast<std::size_t>(at)] = argb, remember(argb);
      ++at;
    } else if (code < kLiteralCodes + kLengthCodes) {
      std::uint64_t length = copy_amount(code - kLiteralCodes, in);
      std::uint64_t back = pixel_distance(width, copy_amount(distance.read(in), in));
      if (in.ran_out() || at < back || pixels - at < length) return false;
      if (values)
        for (std::uint64_t i = 0; i < length; ++i, ++at) {
          std::uint32_t argb = (*values)[static_cast<std::size_t>(at - back)];
          (*values)[static_cast<std::size_t>(at)] = argb;
          remember(argb);
        }
      else at += length;
    } else if (code < kLiteralCodes + kLengthCodes + cache_size) {
      if (in.ran_out()) return false;
      if (values) {
        std::uint32_t argb = cache[static_cast<std::size_t>(code - kLiteralCodes - kLengthCodes)];
        (*values)[static_cast<std::size_t>(at)] = argb;
        remember(argb);
      }
      ++at;
    } else {
      return false;
    }
  }
  return !in.ran_out();
}

enum Transform { kPredictor = 0, kCrossColour = 1, kSubtractGreen = 2, kColourIndexing = 3 };

}  // namespace

std::optional<WebpLosslessHeader> read_webp_lossless_header(std::string_view stream, std::uint64_t first_bit,
                                                            std::uint32_t width, std::uint32_t height) {
  Bits in(stream, first_bit);
  WebpLosslessHeader header;
  std::uint64_t xsize = width;
  // Each transform's data stays until the pixels are decoded.
  while (in.read(1) == 1) {
    unsigned kind = in.read(2);
    if (header.transforms & (1u << kind)) return std::nullopt;
    header.transforms |= 1u << kind;
    switch (kind) {
      case kPredictor:
      case kCrossColour: {
        int bits = static_cast<int>(in.read(3)) + 2;
        std::uint64_t across = subsampled(xsize, bits), down = subsampled(height, bits);
        if (!read_sub_image(in, across, down, nullptr)) return std::nullopt;
        header.side_memory += 4 * across * down;
        break;
      }
      case kColourIndexing: {
        int colours = static_cast<int>(in.read(8)) + 1;
        int bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
        header.palette_colours = colours;
        if (!read_sub_image(in, static_cast<std::uint64_t>(colours), 1, nullptr)) return std::nullopt;
        header.side_memory += 4 * (std::uint64_t{1} << (8 >> bits));
        xsize = subsampled(xsize, bits);
        break;
      }
      default: break;  // subtracting green has no data
    }
    if (in.ran_out()) return std::nullopt;
  }
  header.kept_width = xsize;
  if (in.read(1) == 1) {
    header.colour_cache_bits = static_cast<int>(in.read(4));
    if (header.colour_cache_bits < 1 || header.colour_cache_bits > kMaxCacheBits) return std::nullopt;
    header.side_memory += std::uint64_t{4} << header.colour_cache_bits;
  }
  header.prefix_groups = 1;
  if (in.read(1) == 1) {
    header.entropy_bits = static_cast<int>(in.read(3)) + 2;
    std::uint64_t across = subsampled(xsize, header.entropy_bits), down = subsampled(height, header.entropy_bits);
    std::vector<std::uint32_t> entropy;
    if (!read_sub_image(in, across, down, &entropy)) return std::nullopt;
    // A group's index is in the red and green bytes. libwebp keeps tables
    // for every index up to the largest, unless there are more than 1,000
    // of them or more than the image's pixels: then for those used only.
    std::vector<bool> used(std::size_t{1} << 16);
    std::uint64_t largest = 0, distinct = 0;
    for (std::uint32_t argb : entropy) {
      std::uint32_t group = (argb >> 8) & 0xFFFF;
      largest = std::max<std::uint64_t>(largest, group + 1);
      if (!used[group]) used[group] = true, ++distinct;
    }
    header.prefix_groups = largest > 1000 || largest > xsize * height ? distinct : largest;
    header.side_memory += 4 * across * down + 4 * largest;  // the entropy image, and the map of used groups
  }
  if (in.ran_out()) return std::nullopt;
  header.side_memory += header.prefix_groups * group_bytes(header.colour_cache_bits) + kSubImageState;
  return header;
}

}  // namespace vellora
