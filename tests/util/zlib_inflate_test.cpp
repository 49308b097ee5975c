// The streaming inflater against zlib's own inflate: the same verdict, at
// the same place, and the same bytes up to there, for streams zlib wrote and
// for every damage done to them; and each of zlib's refusals by hand.
#include "util/zlib_inflate.h"

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inflate_reference.h"

using namespace vellora;
using test::end_name;
using test::Inflated;

namespace {

std::string deflated(std::string_view data, int level, int window_bits, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) return {};
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Data of the kinds pictures and their damage give: noise, runs, repeats
// at short and long distances, rows of a gradient.
std::vector<std::string> sample_data() {
  std::mt19937 rng(102);
  std::vector<std::string> data = {"", "a", std::string(1, '\0')};
  std::string noise(40'000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  data.push_back(noise);
  data.push_back(std::string(100'000, '\0'));
  std::string pattern;
  for (int i = 0; pattern.size() < 80'000; ++i) pattern += std::string(1 + i % 13, static_cast<char>('a' + i % 5));
  data.push_back(pattern);
  std::string rows;
  for (int y = 0; y < 300; ++y) {
    rows += static_cast<char>(y % 5);
    for (int x = 0; x < 600; ++x) rows += static_cast<char>((x * 255 / 600) ^ (rng() & 3));
  }
  data.push_back(rows);
  std::string far;  // repeats from near the window's far end
  std::string block(40'000, '\0');
  for (char& c : block) c = static_cast<char>(rng() % 7);
  far = block + block.substr(0, 33'000) + block;
  data.push_back(far);
  return data;
}

struct Stream {
  std::string what, bytes;
};

std::vector<Stream> zlib_streams() {
  std::vector<Stream> streams;
  const auto data = sample_data();
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (std::size_t d = 0; d < data.size(); ++d)
    for (int level = 0; level <= 9; ++level)
      for (int strategy : strategies)
        for (int bits : {8, 9, 12, 15}) {
          if (level % 3 != 0 && bits != 15 && strategy != Z_DEFAULT_STRATEGY) continue;
          streams.push_back({"data " + std::to_string(d) + " level " + std::to_string(level) + " strategy " +
                                 std::to_string(strategy) + " window " + std::to_string(bits),
                             deflated(data[d], level, bits, strategy)});
        }
  return streams;
}

// Cuts at random places, some pieces empty or of one byte.
std::vector<std::size_t> random_cuts(std::size_t size, std::mt19937& rng) {
  std::vector<std::size_t> cuts;
  const int count = static_cast<int>(rng() % 6);
  for (int i = 0; i < count; ++i) cuts.push_back(size == 0 ? 0 : rng() % (size + 1));
  if (rng() % 4 == 0 && size > 2) cuts.push_back(rng() % size), cuts.push_back(cuts.back() + 1);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

std::string mutated(std::string s, std::mt19937& rng) {
  if (s.empty()) return s;
  switch (rng() % 6) {
    case 0:  // bits flipped
      for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n)
        s[rng() % s.size()] ^= static_cast<char>(1 << rng() % 8);
      break;
    case 1:  // cut short
      s.resize(rng() % s.size());
      break;
    case 2:  // the header changed
      s[rng() % std::min<std::size_t>(2, s.size())] = static_cast<char>(rng());
      break;
    case 3:  // a byte set at random, mostly near the start where the tables are
      s[rng() % std::min<std::size_t>(s.size(), rng() % 2 ? 64 : s.size())] = static_cast<char>(rng());
      break;
    case 4:  // a byte dropped
      s.erase(rng() % s.size(), 1);
      break;
    default:  // random bytes after the header
      for (std::size_t i = 2; i < s.size() && i < 2 + rng() % 40; ++i) s[i] = static_cast<char>(rng());
  }
  return s;
}

void expect_same(std::string_view stream, const std::vector<std::size_t>& cuts, const std::string& what) {
  const auto pieces = test::pieces_of(stream, cuts);
  const Inflated zlib = test::zlib_inflated(pieces), ours = test::ours_inflated(pieces);
  ASSERT_EQ(end_name(ours.end), std::string(end_name(zlib.end))) << what;
  ASSERT_EQ(ours.out.size(), zlib.out.size()) << what;
  ASSERT_TRUE(ours.out == zlib.out) << what;
}

}  // namespace

// zlib's streams at every level and strategy and at small windows, whole
// and in random pieces, and thousands of damaged ones.
TEST(ZlibInflate, AgreesWithZlibOnItsStreamsAndTheirDamage) {
  std::mt19937 rng(1950);
  const auto streams = zlib_streams();
  for (const auto& stream : streams) {
    expect_same(stream.bytes, {}, stream.what);
    expect_same(stream.bytes, random_cuts(stream.bytes.size(), rng), stream.what + ", in pieces");
    for (int m = 0; m < 8; ++m) {
      std::string damaged = mutated(stream.bytes, rng);
      if (damaged.size() > 4096 && m % 3 != 0) damaged.resize(4096 + rng() % 512);
      expect_same(damaged, random_cuts(damaged.size(), rng), stream.what + ", damaged " + std::to_string(m));
      if (HasFatalFailure()) return;
    }
  }
  // Random bytes behind a right header, most as a dynamic block: every
  // rule of the tables' header meets input that breaks it.
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = "\x78\x9c";
    for (int n = static_cast<int>(rng() % 200); n > 0; --n) bytes += static_cast<char>(rng());
    if (bytes.size() > 2 && i % 4 != 0) bytes[2] = static_cast<char>((bytes[2] & ~6) | 4);
    expect_same(bytes, random_cuts(bytes.size(), rng), "random " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

namespace {

// Bits as a DEFLATE stream writes them.
struct BitWriter {
  std::string out = "\x78\x01";
  std::uint32_t held = 0;
  int count = 0;
  BitWriter& bits(std::uint32_t value, int n) {  // least significant first
    for (int i = 0; i < n; ++i) {
      held |= ((value >> i) & 1u) << count;
      if (++count == 8) out += static_cast<char>(held), held = 0, count = 0;
    }
    return *this;
  }
  BitWriter& code(std::uint32_t value, int n) {  // a Huffman code: most significant first
    for (int i = n - 1; i >= 0; --i) bits((value >> i) & 1u, 1);
    return *this;
  }
  std::string done() {
    std::string s = out;
    if (count > 0) s += static_cast<char>(held);
    return s;
  }
};

// Canonical codes for `lengths`, as a block's header defines them.
std::vector<std::uint32_t> canonical(const std::vector<int>& lengths) {
  std::vector<std::uint32_t> codes(lengths.size());
  std::uint32_t code = 0;
  for (int bits = 1; bits <= 15; ++bits, code <<= 1)
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == bits) codes[s] = code++;
  return codes;
}

// A dynamic block's header: its code-length code gives all 19 symbols
// codes of 4 and 5 bits; the lengths of literals and distances follow, one
// symbol each (no repeats).
void dynamic_header(BitWriter& w, const std::vector<int>& literal, const std::vector<int>& distance, bool last = true) {
  w.bits(last, 1).bits(2, 2);
  w.bits(static_cast<std::uint32_t>(literal.size() - 257), 5).bits(static_cast<std::uint32_t>(distance.size() - 1), 5);
  w.bits(19 - 4, 4);
  const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::vector<int> cl(19, 4);
  for (int s = 13; s < 19; ++s) cl[s] = 5;
  for (int i = 0; i < 19; ++i) w.bits(static_cast<std::uint32_t>(cl[order[i]]), 3);
  const auto cl_codes = canonical(cl);
  for (int length : literal) w.code(cl_codes[length], cl[length]);
  for (int length : distance) w.code(cl_codes[length], cl[length]);
}

// Fixed codes: a literal, a length symbol (no extra bits), a distance.
void fixed_literal(BitWriter& w, int byte) {
  if (byte < 144) w.code(0x30 + byte, 8);
  else w.code(0x190 + byte - 144, 9);
}
void fixed_symbol(BitWriter& w, int symbol) {  // 256 and up
  if (symbol < 280) w.code(symbol - 256, 7);
  else w.code(0xC0 + symbol - 280, 8);
}

}  // namespace

// Each rule by which zlib refuses a stream, or waits for more of it, in a
// stream made by hand; zlib's verdict is asserted beside ours.
TEST(ZlibInflate, RefusesWhatZlibRefusesByHand) {
  struct Case {
    std::string what, stream;
    InflateEnd end;
    std::string out = {};
  };
  std::vector<Case> cases;
  const std::string empty_stored = std::string("\x01\x00\x00\xff\xff", 5);  // last, stored, no bytes
  const std::string trailer("\x00\x00\x00\x01", 4);
  cases.push_back({"an empty stored block", "\x78\x01" + empty_stored + trailer, InflateEnd::StreamEnd});
  cases.push_back({"the header's check wrong", "\x78\x02" + empty_stored + trailer, InflateEnd::Broken});
  cases.push_back({"a method other than deflate", "\x79\x18" + empty_stored + trailer, InflateEnd::Broken});
  cases.push_back({"a window of 64 KiB", "\x88\x1c" + empty_stored + trailer, InflateEnd::Broken});
  cases.push_back({"the smallest window", "\x08\x1d" + empty_stored + trailer, InflateEnd::StreamEnd});
  cases.push_back(
      {"a preset dictionary", "\x78\xbb" + std::string("\x00\x00\x00\x01", 4) + empty_stored, InflateEnd::Broken});
  cases.push_back(
      {"a preset dictionary's checksum cut short", std::string("\x78\xbb\x00\x00\x00", 5), InflateEnd::InputEnded});
  cases.push_back({"one byte of header", "\x79", InflateEnd::InputEnded});
  cases.push_back(
      {"stored lengths that disagree", std::string("\x78\x01\x01\x03\x00\xfc\xfe", 7) + "abc", InflateEnd::Broken});
  cases.push_back({"a stored block cut short", std::string("\x78\x01\x01\x03\x00\xfc\xff", 7) + "ab",
                   InflateEnd::InputEnded, "ab"});
  cases.push_back({"the trailer cut short", "\x78\x01" + empty_stored + "\x00\x00", InflateEnd::InputEnded});
  cases.push_back({"the reserved block type", BitWriter{}.bits(1, 1).bits(3, 2).done(), InflateEnd::Broken});
  {
    BitWriter w;  // fixed: "a", then symbol 286
    w.bits(1, 1).bits(1, 2);
    fixed_literal(w, 'a');
    fixed_symbol(w, 286);
    cases.push_back({"literal/length symbol 286", w.done(), InflateEnd::Broken, "a"});
  }
  {
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    fixed_literal(w, 'a');
    fixed_symbol(w, 287);
    cases.push_back({"literal/length symbol 287", w.done(), InflateEnd::Broken, "a"});
  }
  for (int symbol : {30, 31}) {
    BitWriter w;  // "a", then length 3 at distance symbol 30 / 31
    w.bits(1, 1).bits(1, 2);
    fixed_literal(w, 'a');
    fixed_symbol(w, 257);
    w.code(static_cast<std::uint32_t>(symbol), 5);
    cases.push_back({"distance symbol " + std::to_string(symbol), w.done(), InflateEnd::Broken, "a"});
  }
  {
    BitWriter w;  // "a", then length 3 at distance 2
    w.bits(1, 1).bits(1, 2);
    fixed_literal(w, 'a');
    fixed_symbol(w, 257);
    w.code(1, 5);
    cases.push_back({"a distance before the first byte", w.done(), InflateEnd::Broken, "a"});
  }
  {
    BitWriter w;  // "a", then length 3 at distance 1, then the end
    w.bits(1, 1).bits(1, 2);
    fixed_literal(w, 'a');
    fixed_symbol(w, 257);
    w.code(0, 5);
    fixed_symbol(w, 256);
    cases.push_back({"a distance to the first byte", w.done(), InflateEnd::InputEnded, "aaaa"});
  }
  {
    // A window of 256 bytes named, a distance of 300 taken: zlib holds
    // distances to what has come, its window being its own 32 KiB.
    std::string stream("\x08\x1d", 2);
    BitWriter w;
    w.out.clear();
    w.bits(0, 1).bits(0, 2).bits(0, 5);  // stored, 400 bytes
    std::string stored = w.done() + std::string("\x90\x01\x6f\xfe", 4) + std::string(400, 'x');
    BitWriter f;
    f.out.clear();
    f.bits(1, 1).bits(1, 2);
    fixed_symbol(f, 257);
    f.code(16, 5).bits(300 - 257, 7);  // distance symbol 16: 257 + 7 extra bits
    fixed_symbol(f, 256);
    cases.push_back({"a distance past the window the header names", stream + stored + f.done(), InflateEnd::InputEnded,
                     std::string(403, 'x')});
  }
  // Dynamic blocks. Literal/length lengths: 256 symbols + the end + 29
  // lengths; a literal 'a', the end and symbol 257 carry codes.
  auto literals = [](std::vector<std::pair<int, int>> given, int count = 258) {
    std::vector<int> lengths(static_cast<std::size_t>(count), 0);
    for (auto [symbol, bits] : given) lengths[static_cast<std::size_t>(symbol)] = bits;
    return lengths;
  };
  {
    BitWriter w;  // 'a' 1 bit, end 2, 257 2; one distance of 1 bit; "a", match 3 at 1, end
    dynamic_header(w, literals({{'a', 1}, {256, 2}, {257, 2}}), {1});
    const auto codes = canonical(literals({{'a', 1}, {256, 2}, {257, 2}}));
    w.code(codes['a'], 1).code(codes[257], 2).code(0, 1).code(codes[256], 2);
    cases.push_back({"a dynamic block with one distance code of one bit", w.done(), InflateEnd::InputEnded, "aaaa"});
  }
  {
    BitWriter w;  // distance code: 1 bit, code '1' unused
    dynamic_header(w, literals({{'a', 1}, {256, 2}, {257, 2}}), {1});
    const auto codes = canonical(literals({{'a', 1}, {256, 2}, {257, 2}}));
    w.code(codes['a'], 1).code(codes[257], 2).code(1, 1);
    cases.push_back({"the unused half of a one-bit distance code", w.done(), InflateEnd::Broken, "a"});
  }
  {
    BitWriter w;  // no distance codes at all, then a match
    dynamic_header(w, literals({{'a', 1}, {256, 2}, {257, 2}}), {0});
    const auto codes = canonical(literals({{'a', 1}, {256, 2}, {257, 2}}));
    w.code(codes['a'], 1).code(codes[257], 2).code(0, 1);
    cases.push_back({"a match where no distance has a code", w.done(), InflateEnd::Broken, "a"});
  }
  {
    BitWriter w;  // only the end, of one bit: a one-symbol code
    dynamic_header(w, literals({{256, 1}}, 257), {0});
    w.code(0, 1);
    cases.push_back({"a literal code of only the end, one bit", w.done(), InflateEnd::InputEnded});
    BitWriter v;
    dynamic_header(v, literals({{256, 1}}, 257), {0});
    v.code(1, 1);
    cases.push_back({"the unused half of a one-bit literal code", v.done(), InflateEnd::Broken});
  }
  {
    BitWriter w;
    dynamic_header(w, literals({{'a', 1}, {257, 1}}), {1});
    cases.push_back({"no end-of-block code", w.done(), InflateEnd::Broken});
  }
  {
    BitWriter w;
    dynamic_header(w, literals({{'a', 1}, {256, 2}, {257, 2}, {'b', 2}}), {1});
    cases.push_back({"an over-subscribed literal code", w.done(), InflateEnd::Broken});
  }
  {
    BitWriter w;
    dynamic_header(w, literals({{'a', 2}, {256, 2}, {257, 2}}), {1});
    cases.push_back({"an incomplete literal code", w.done(), InflateEnd::Broken});
  }
  {
    BitWriter w;
    dynamic_header(w, literals({{'a', 1}, {256, 2}, {257, 2}}), {2, 2, 2, 2, 2});
    cases.push_back({"an over-subscribed distance code", w.done(), InflateEnd::Broken});
  }
  {
    BitWriter w;
    dynamic_header(w, literals({{'a', 1}, {256, 2}, {257, 2}}), {2, 2});
    cases.push_back({"an incomplete distance code", w.done(), InflateEnd::Broken});
  }
  for (auto [what, literal_count, distance_count] :
       {std::tuple{"287 literal/length codes", 30, 0}, std::tuple{"31 distance codes", 0, 30}}) {
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(static_cast<std::uint32_t>(literal_count), 5);
    w.bits(static_cast<std::uint32_t>(distance_count), 5).bits(0, 4).bits(0, 12);
    cases.push_back({what, w.done(), InflateEnd::Broken});
  }
  {
    // Code-length codes: lengths of symbols 16, 17, 18, 0, read 3 bits each.
    // `shifted`: after an empty fixed block, so that the header's 29 bits
    // and a one-bit code end on a byte's edge.
    auto header = [](std::initializer_list<int> code_lengths, bool shifted = false) {
      BitWriter w;
      if (shifted) w.bits(0, 1).bits(1, 2).code(0, 7);
      w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(static_cast<std::uint32_t>(code_lengths.size() - 4), 4);
      for (int bits : code_lengths) w.bits(static_cast<std::uint32_t>(bits), 3);
      return w;
    };
    cases.push_back({"an over-subscribed code-length code", header({1, 1, 1, 0}).done(), InflateEnd::Broken});
    cases.push_back({"an incomplete code-length code", header({1, 0, 0, 0}).done(), InflateEnd::Broken});
    // No code lengths at all: every bit reads as a length of zero, and the
    // end-of-block code is missing once 258 have come.
    {
      BitWriter w = header({0, 0, 0, 0});
      w.bits(0, 32).bits(0, 32).bits(0, 32).bits(0, 32).bits(0, 32).bits(0, 32).bits(0, 32).bits(0, 32).bits(0, 2);
      cases.push_back({"a code-length code of no codes", w.done(), InflateEnd::Broken});
      BitWriter v = header({0, 0, 0, 0});
      v.bits(0, 32).bits(0, 32);
      cases.push_back({"a code-length code of no codes, cut short", v.done(), InflateEnd::InputEnded});
    }
    // 16 (code 0), 17 (10), 18 (11), 0 absent... symbols 16, 17, 18 given
    // 1, 2, 2 bits.
    {
      BitWriter w = header({1, 2, 2, 0});
      w.code(0, 1).bits(0, 2);
      cases.push_back({"a repeat of the previous length with none", w.done(), InflateEnd::Broken});
      BitWriter cut = header({1, 2, 2, 0}, true);
      cut.code(0, 1);
      cases.push_back({"a repeat with none, its count cut short", cut.done(), InflateEnd::InputEnded});
      BitWriter past = header({1, 2, 2, 0});
      past.code(3, 2).bits(127, 7).code(3, 2).bits(127, 7).code(3, 2).bits(127, 7);  // 3 × 138 > 258
      cases.push_back({"zeros repeated past the count", past.done(), InflateEnd::Broken});
    }
  }
  // A fixed block cut inside a code, and one cut at a piece's edge.
  {
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    for (char c : std::string("picture")) fixed_literal(w, c);
    std::string s = w.done();
    cases.push_back({"a fixed block cut short", s, InflateEnd::InputEnded, "picture"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pieces = test::pieces_of(c.stream, {});
    const Inflated zlib = test::zlib_inflated(pieces);
    EXPECT_EQ(end_name(zlib.end), std::string(end_name(c.end))) << "zlib";
    EXPECT_EQ(zlib.out, c.out) << "zlib";
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      const Inflated ours = test::ours_inflated(test::pieces_of(c.stream, {cut}));
      EXPECT_EQ(end_name(ours.end), std::string(end_name(c.end))) << "cut at " << cut;
      EXPECT_EQ(ours.out, c.out) << "cut at " << cut;
    }
  }
}

// A taker that has seen enough stops the inflater at once; what it has been
// handed is what came before, in order, with nothing after.
TEST(ZlibInflate, StopsWhenTheTakerHasEnough) {
  const std::string data(3'000'000, '\x07');
  const std::string stream = deflated(data, 9, 15, Z_DEFAULT_STRATEGY);
  std::string seen;
  bool input_asked_after = false, stopped = false;
  std::size_t pieces_given = 0;
  InflateEnd end = inflate_zlib_stream(
      [&](std::span<const unsigned char>& piece) {
        if (stopped) input_asked_after = true;
        if (pieces_given++ > 0) return false;
        piece = {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()};
        return true;
      },
      [&](std::span<const unsigned char> out) {
        seen.append(reinterpret_cast<const char*>(out.data()), out.size());
        stopped = seen.size() >= 1'000'000;
        return !stopped;
      });
  EXPECT_EQ(end_name(end), std::string("stopped"));
  EXPECT_FALSE(input_asked_after);
  EXPECT_GE(seen.size(), 1'000'000u);
  EXPECT_LT(seen.size(), data.size());
  EXPECT_EQ(seen, data.substr(0, seen.size()));
}
