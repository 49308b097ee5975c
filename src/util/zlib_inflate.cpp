#include "util/zlib_inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace vellora {

namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads input words as little-endian");

// One entry of a decoding table, found by the next bits of the input.
struct Entry {
  std::uint16_t value = 0;  // a literal, the base of a length or distance, or where the second level starts
  std::uint8_t bits = 1;    // the code's length, all levels; of an invalid entry, the bits read before refusing
  std::uint8_t kind = 0;    // one of Kind, with the extra bits of a base (or a second level's) in the low four
};

enum Kind : std::uint8_t { kLiteral = 0x00, kBase = 0x10, kEndOfBlock = 0x20, kLink = 0x30, kInvalid = 0x40 };
constexpr std::uint8_t kKindMask = 0xF0, kExtraMask = 0x0F;

constexpr Entry kInvalidEntry{0, 1, kInvalid};

constexpr unsigned kMaxCodeBits = 15;
// First-level bits of each table: codes longer than these go through a
// second level of (longest code − first-level bits) bits.
constexpr unsigned kLiteralRoot = 10, kDistanceRoot = 8, kCodeLengthRoot = 7;
// First level, and a second level for each code longer than it at most.
constexpr unsigned kLiteralTableSize = (1u << kLiteralRoot) + 288 * (1u << (kMaxCodeBits - kLiteralRoot));
constexpr unsigned kDistanceTableSize = (1u << kDistanceRoot) + 32 * (1u << (kMaxCodeBits - kDistanceRoot));
constexpr unsigned kCodeLengthTableSize = 1u << kCodeLengthRoot;

constexpr std::uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What each symbol of a code means. Literal/length symbols 286 and 287 and
// distance symbols 30 and 31 have codes in the fixed block's tables, and
// refuse the stream where they are read.
Entry literal_symbol(unsigned symbol) {
  if (symbol < 256) return {static_cast<std::uint16_t>(symbol), 0, kLiteral};
  if (symbol == 256) return {0, 0, kEndOfBlock};
  if (symbol - 257 < std::size(kLengthBase))
    return {kLengthBase[symbol - 257], 0, static_cast<std::uint8_t>(kBase | kLengthExtra[symbol - 257])};
  return {0, 0, kInvalid};
}
Entry distance_symbol(unsigned symbol) {
  if (symbol < std::size(kDistanceBase))
    return {kDistanceBase[symbol], 0, static_cast<std::uint8_t>(kBase | kDistanceExtra[symbol])};
  return {0, 0, kInvalid};
}
Entry code_length_symbol(unsigned symbol) { return {static_cast<std::uint16_t>(symbol), 0, kLiteral}; }

constexpr auto kReversedBytes = [] {
  std::array<std::uint8_t, 256> reversed{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i) reversed[b] |= static_cast<std::uint8_t>(((b >> i) & 1u) << (7 - i));
  return reversed;
}();

// A code of no symbols at all decodes every bit pattern as `empty`, one bit
// long: zlib takes such a code and reads its table's one-bit entries, a
// distance as invalid, a code length as a zero.
// A code with room left over is refused, except a code of one symbol one bit
// long (where `one_bit_code_allowed`): the other bit is invalid.
// False where the lengths over-subscribe the code or leave room refused.
bool build_table(const std::uint8_t* lengths, unsigned symbols, unsigned root, Entry* table, Entry (*meaning)(unsigned),
                 Entry empty, bool one_bit_code_allowed) {
  unsigned count[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
  unsigned longest = kMaxCodeBits;
  while (longest > 0 && count[longest] == 0) --longest;
  const unsigned root_size = 1u << root;
  if (longest == 0) {
    std::fill(table, table + root_size, empty);
    return true;
  }
  int left = 1;
  for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
    left = 2 * left - static_cast<int>(count[bits]);
    if (left < 0) return false;
  }
  if (left > 0 && !(one_bit_code_allowed && longest == 1)) return false;

  std::fill(table, table + root_size, kInvalidEntry);
  // The symbols in the order of their codes: by length, then by symbol.
  unsigned offset[kMaxCodeBits + 2] = {};
  for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) offset[bits + 1] = offset[bits] + count[bits];
  std::uint16_t sorted[288];
  for (unsigned s = 0; s < symbols; ++s)
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  const unsigned second_bits = longest > root ? longest - root : 0;
  unsigned next_second = root_size;
  unsigned code = 0, bits = 1, left_of_length = count[1];  // code: canonical, first bit highest
  for (unsigned i = 0, coded = symbols - count[0]; i < coded; ++i, ++code, --left_of_length) {
    while (left_of_length == 0) left_of_length = count[++bits], code <<= 1;
    // The stream sends a code's first bit first, into the low bit.
    const unsigned reversed = (kReversedBytes[code & 0xFF] << 8 | kReversedBytes[code >> 8]) >> (16 - bits);
    Entry entry = meaning(sorted[i]);
    entry.bits = static_cast<std::uint8_t>(bits);
    if (bits <= root) {
      for (unsigned at = reversed; at < root_size; at += 1u << bits) table[at] = entry;
      continue;
    }
    Entry& link = table[reversed & (root_size - 1)];
    if ((link.kind & kKindMask) != kLink) {
      link = {static_cast<std::uint16_t>(next_second), static_cast<std::uint8_t>(root),
              static_cast<std::uint8_t>(kLink | second_bits)};
      next_second += 1u << second_bits;
    }
    Entry* second = table + link.value;
    for (unsigned at = reversed >> root; at < 1u << second_bits; at += 1u << (bits - root)) second[at] = entry;
  }
  return true;
}

struct FixedTables {
  Entry literal[kLiteralTableSize];
  Entry distance[kDistanceTableSize];
  FixedTables() {
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    build_table(lengths, 288, kLiteralRoot, literal, literal_symbol, kInvalidEntry, false);
    std::fill(lengths, lengths + 32, 5);
    build_table(lengths, 32, kDistanceRoot, distance, distance_symbol, kInvalidEntry, false);
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables tables;
  return tables;
}

// The output: the last 32 KiB kept for back-references ahead of a span of
// new output, handed on when the span fills.
constexpr std::size_t kHistory = 32 * 1024, kSpan = 512 * 1024, kMaxMatch = 258;
// Matches are copied 16 bytes at a time, past their end.
constexpr std::size_t kCopySlack = 32;
constexpr std::size_t kWindowEnd = kHistory + kSpan;

// Input left in the current piece for a symbol read without checking: a
// refill loads eight bytes, and a length and distance with their extra bits
// take at most 48 bits.
constexpr std::ptrdiff_t kFastInput = 16;

// Input bits, the next in the low bits of `bits`. Bits above `count` are
// zero or the current piece's next bits, never anything else.
struct BitReader {
  const unsigned char* in = nullptr;
  const unsigned char* end = nullptr;
  std::uint64_t bits = 0;
  unsigned count = 0;

  // The current piece's bytes, as many as fit.
  void fill() {
    while (count < 56 && in < end) {
      bits |= std::uint64_t{*in++} << count;
      count += 8;
    }
  }
  // At least 56 bits from the current piece, which holds kFastInput bytes.
  void fill_fast() {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    bits |= word << count;
    in += (63 - count) >> 3;
    count |= 56;
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
};

enum class Step { Go, End };

class Inflater {
 public:
  Inflater(const InflateInput& input, const InflateOutput& output) : input_(input), output_(output) {}

  InflateEnd run() {
    InflateEnd end = stream();
    if (end != InflateEnd::Stopped && !flush()) return InflateEnd::Stopped;
    return end;
  }

 private:
  const InflateInput& input_;
  const InflateOutput& output_;
  BitReader in_;

  Entry literal_[kLiteralTableSize];
  Entry distance_[kDistanceTableSize];
  Entry code_length_[kCodeLengthTableSize];

  // Not cleared: a match reads only bytes written before it.
  unsigned char window_[kWindowEnd + kCopySlack];
  std::size_t out_ = 0, handed_ = 0;

  // ---- input

  bool next_piece() {
    std::span<const unsigned char> piece;
    if (!input_(piece)) return false;
    in_.in = piece.data();
    in_.end = piece.data() + piece.size();
    return true;
  }

  // `n` bits, from the next pieces as need be.
  bool need(unsigned n) {
    while (in_.count < n) {
      if (in_.in == in_.end && !next_piece()) return false;
      in_.fill();
    }
    return true;
  }

  std::uint32_t peek(unsigned n) const { return in_.peek(n); }
  void drop(unsigned n) { in_.drop(n); }

  static Entry lookup(const Entry* table, unsigned root, std::uint64_t bits) {
    Entry entry = table[bits & ((1u << root) - 1)];
    if ((entry.kind & kKindMask) == kLink)
      entry = table[entry.value + ((bits >> root) & ((1u << (entry.kind & kExtraMask)) - 1))];
    return entry;
  }

  // The next code, its bits there but not dropped; pieces are asked for
  // only while the bits there do not make a whole code.
  bool decode(const Entry* table, unsigned root, Entry& entry) {
    for (;;) {
      in_.fill();
      entry = lookup(table, root, in_.bits);
      if (entry.bits <= in_.count) return true;
      if (in_.in == in_.end && !next_piece()) return false;
    }
  }

  // ---- output

  bool flush() {
    if (out_ == handed_) return true;
    bool more = output_({window_ + handed_, out_ - handed_});
    handed_ = out_;
    return more;
  }

  // Room for a longest match; false where the output's taker has stopped.
  bool make_room() {
    if (out_ + kMaxMatch <= kWindowEnd) return true;
    if (!flush()) return false;
    std::memmove(window_, window_ + out_ - kHistory, kHistory);
    out_ = handed_ = kHistory;
    return true;
  }

  void copy_match(std::size_t& out, std::size_t distance, std::size_t length) {
    unsigned char* to = window_ + out;
    const unsigned char* from = to - distance;
    out += length;
    if (distance >= 16) {
      for (std::size_t i = 0; i < length; i += 16) std::memcpy(to + i, from + i, 16);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else if (distance >= 8) {
      for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else {
      // The match repeats its first `distance` bytes: sixteen of them,
      // written at steps of a whole number of repeats.
      constexpr std::uint8_t kStep[8] = {0, 16, 16, 15, 16, 15, 12, 14};
      unsigned char pattern[16];
      for (std::size_t i = 0; i < 16; ++i) pattern[i] = i < distance ? from[i] : pattern[i - distance];
      for (std::size_t i = 0; i < length; i += kStep[distance]) std::memcpy(to + i, pattern, 16);
    }
  }

  // ---- the stream

  InflateEnd stream() {
    if (!need(16)) return InflateEnd::InputEnded;
    const unsigned method = peek(8), flags = peek(16) >> 8;
    if ((method << 8 | flags) % 31 != 0 || (method & 15) != 8 || (method >> 4) + 8 > 15) return InflateEnd::Broken;
    drop(16);
    // A preset dictionary, which no one here gives: zlib reads its
    // checksum, then asks for it.
    if (flags & 0x20) return need(32) ? InflateEnd::Broken : InflateEnd::InputEnded;
    for (;;) {
      if (!need(3)) return InflateEnd::InputEnded;
      const bool last = peek(1);
      const unsigned type = peek(3) >> 1;
      drop(3);
      InflateEnd end = InflateEnd::Broken;
      Step step = Step::End;
      if (type == 0) {
        step = stored(end);
      } else if (type == 1) {
        step = codes(fixed_tables().literal, fixed_tables().distance, end);
      } else if (type == 2) {
        step = dynamic_tables(end);
        if (step == Step::Go) step = codes(literal_, distance_, end);
      }
      if (step == Step::End) return end;
      if (last) {
        drop(in_.count & 7);
        if (!need(32)) return InflateEnd::InputEnded;
        drop(32);
        return InflateEnd::StreamEnd;
      }
    }
  }

  Step stored(InflateEnd& end) {
    drop(in_.count & 7);
    if (!need(32)) return end = InflateEnd::InputEnded, Step::End;
    std::size_t length = peek(16);
    if (length != (~(peek(32) >> 16) & 0xFFFF)) return end = InflateEnd::Broken, Step::End;
    drop(32);
    while (length > 0) {
      if (!make_room()) return end = InflateEnd::Stopped, Step::End;
      if (in_.count > 0) {  // whole bytes, after the lengths
        window_[out_++] = static_cast<unsigned char>(peek(8));
        drop(8);
        --length;
        continue;
      }
      in_.bits = 0;  // the bytes read ahead are taken from the piece below
      if (in_.in == in_.end && !next_piece()) return end = InflateEnd::InputEnded, Step::End;
      std::size_t n = std::min({length, static_cast<std::size_t>(in_.end - in_.in), kWindowEnd - out_});
      std::memcpy(window_ + out_, in_.in, n);
      in_.in += n;
      out_ += n;
      length -= n;
    }
    return Step::Go;
  }

  Step dynamic_tables(InflateEnd& end) {
    auto fail = [&](InflateEnd e) { return end = e, Step::End; };
    if (!need(14)) return fail(InflateEnd::InputEnded);
    const unsigned literals = peek(5) + 257, distances = (peek(10) >> 5) + 1, code_lengths = (peek(14) >> 10) + 4;
    drop(14);
    if (literals > 286 || distances > 30) return fail(InflateEnd::Broken);
    constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < code_lengths; ++i) {
      if (!need(3)) return fail(InflateEnd::InputEnded);
      lengths[kOrder[i]] = static_cast<std::uint8_t>(peek(3));
      drop(3);
    }
    if (!build_table(lengths, 19, kCodeLengthRoot, code_length_, code_length_symbol, Entry{0, 1, kLiteral}, false))
      return fail(InflateEnd::Broken);
    std::fill(lengths, lengths + 19, 0);
    const unsigned total = literals + distances;
    for (unsigned have = 0; have < total;) {
      Entry entry;
      if (!decode(code_length_, kCodeLengthRoot, entry)) return fail(InflateEnd::InputEnded);
      const unsigned symbol = entry.value;
      if (symbol < 16) {
        drop(entry.bits);
        lengths[have++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      // A repeat: its extra bits are read before it is judged.
      const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
      if (!need(entry.bits + extra)) return fail(InflateEnd::InputEnded);
      drop(entry.bits);
      if (symbol == 16 && have == 0) return fail(InflateEnd::Broken);
      const std::uint8_t repeated = symbol == 16 ? lengths[have - 1] : 0;
      const unsigned times = (symbol == 16 ? 3 : symbol == 17 ? 3 : 11) + peek(extra);
      drop(extra);
      if (have + times > total) return fail(InflateEnd::Broken);
      std::fill(lengths + have, lengths + have + times, repeated);
      have += times;
    }
    if (lengths[256] == 0) return fail(InflateEnd::Broken);
    if (!build_table(lengths, literals, kLiteralRoot, literal_, literal_symbol, kInvalidEntry, true) ||
        !build_table(lengths + literals, distances, kDistanceRoot, distance_, distance_symbol, kInvalidEntry, true))
      return fail(InflateEnd::Broken);
    return Step::Go;
  }

  enum class Symbol { Go, BlockEnd, Broken, InputEnded };

  // One symbol: a literal, a match, or the block's end, read from `r` and
  // written at `out`. `kCounted`: near the current piece's end, each code's
  // bits counted and the next piece asked for when they are not all there,
  // `r` and `out` the inflater's own; otherwise a refill has put the bits
  // there, and `r` and `out` are copies the compiler may keep in registers
  // (a byte written to the window could be any member).
  template <bool kCounted>
  Symbol symbol(BitReader& r, std::size_t& out, const Entry* literal, const Entry* distance) {
    auto code = [&](const Entry* table, unsigned root, Entry& entry) {
      if constexpr (kCounted) return decode(table, root, entry);
      entry = lookup(table, root, r.bits);
      return true;
    };
    auto extra = [&](unsigned n) { return !kCounted || need(n); };
    Entry entry;
    if (!code(literal, kLiteralRoot, entry)) return Symbol::InputEnded;
    r.drop(entry.bits);
    const std::uint8_t kind = entry.kind & kKindMask;
    if (kind == kLiteral) {
      window_[out++] = static_cast<unsigned char>(entry.value);
      return Symbol::Go;
    }
    if (kind == kEndOfBlock) return Symbol::BlockEnd;
    if (kind != kBase) return Symbol::Broken;
    const unsigned length_extra = entry.kind & kExtraMask;
    if (!extra(length_extra)) return Symbol::InputEnded;
    const std::size_t length = entry.value + r.peek(length_extra);
    r.drop(length_extra);
    Entry far;
    if (!code(distance, kDistanceRoot, far)) return Symbol::InputEnded;
    r.drop(far.bits);
    if ((far.kind & kKindMask) != kBase) return Symbol::Broken;
    const unsigned distance_extra = far.kind & kExtraMask;
    if (!extra(distance_extra)) return Symbol::InputEnded;
    const std::size_t back = far.value + r.peek(distance_extra);
    r.drop(distance_extra);
    if (back > out) return Symbol::Broken;  // before the stream's first byte
    copy_match(out, back, length);
    return Symbol::Go;
  }

  bool literals(BitReader& r, std::size_t& out, const Entry* literal) {
    int taken = 0;
    for (Entry entry = lookup(literal, kLiteralRoot, r.bits); taken < 3 && (entry.kind & kKindMask) == kLiteral;
         entry = lookup(literal, kLiteralRoot, r.bits), ++taken) {
      r.drop(entry.bits);
      window_[out++] = static_cast<unsigned char>(entry.value);
    }
    return taken > 0;
  }

  Step codes(const Entry* literal, const Entry* distance, InflateEnd& end) {
    for (;;) {
      if (!make_room()) return end = InflateEnd::Stopped, Step::End;
      Symbol next = Symbol::Go;
      {
        BitReader r = in_;
        std::size_t out = out_;
        while (next == Symbol::Go && r.end - r.in >= kFastInput && out + kMaxMatch <= kWindowEnd) {
          r.fill_fast();
          // A photograph's rows are mostly literals: up to three of them
          // (15 bits each) from one refill, each looked up as soon as the
          // last is dropped. A match waits for the next refill.
          if (literals(r, out, literal)) continue;
          next = symbol<false>(r, out, literal, distance);
        }
        in_ = r;
        out_ = out;
      }
      if (next == Symbol::Go && out_ + kMaxMatch <= kWindowEnd) next = symbol<true>(in_, out_, literal, distance);
      if (next == Symbol::BlockEnd) return Step::Go;
      if (next == Symbol::Broken) return end = InflateEnd::Broken, Step::End;
      if (next == Symbol::InputEnded) return end = InflateEnd::InputEnded, Step::End;
    }
  }
};

}  // namespace

InflateEnd inflate_zlib_stream(const InflateInput& input, const InflateOutput& output) {
  auto inflater = std::make_unique<Inflater>(input, output);
  return inflater->run();
}

}  // namespace vellora
