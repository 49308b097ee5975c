#include "services/document/lesson_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/bit_stack.h"
#include "util/json_events.h"
#include "util/json_numbers.h"
#include "util/read_file.h"
#include "util/text.h"

namespace vellora {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_number_char(char c) {
  static constexpr auto kNumberChars = [] {
    std::array<bool, 256> t{};
    for (char n : std::string_view("0123456789.-+eE")) t[static_cast<unsigned char>(n)] = true;
    return t;
  }();
  return kNumberChars[static_cast<unsigned char>(c)];
}

// A byte of 1s and a byte's high bit, in each of a word's eight bytes: the
// word-at-a-time scans below test eight bytes at once with them.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;

// Whether any of eight bytes is a quote, a backslash, a control character
// or not ASCII: the bytes a string's scan stops at.
bool has_string_stop(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  std::uint64_t is_quote = (quote - kOnes) & ~quote;
  std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash | w) & kHigh) != 0;
}

// Byte masks of eight bytes read as one little-endian word, the high bit of
// each byte set where it holds what is looked for; each byte is judged on
// its own, with no carry between them.

std::uint64_t bytes_equal(std::uint64_t w, char c) {
  std::uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}

std::uint64_t digit_bytes(std::uint64_t w) {
  std::uint64_t x = w ^ (kOnes * '0');  // a digit, and only a digit, becomes 0 to 9
  return ~(((x | kHigh) - kOnes * 10) | x) & kHigh;
}

// A number text of at most 7 characters of the form
// -?(0|[1-9][0-9]*)(.[0-9]+)?, as the eight bytes from its start and masks
// of them: the event reader takes every such text, whatever its value.
struct ShortNumber {
  int length = 0;  // 0: the text is none such
  int point = 0;   // where the point is, or `length` without one
  std::uint64_t word = 0, digits = 0;
};

// Where the number ends is found first, from one mask of its characters,
// so that the next number's reading waits for little; the checks of its
// form follow, with few branches. Needs 8 bytes of text at `p`; none on a
// big-endian machine, whose numbers are all read in full.
ShortNumber short_number(const char* p, const char* end) {
  if constexpr (std::endian::native != std::endian::little) return {};
  if (end - p < 8) return {};
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t digits = digit_bytes(w), dots = bytes_equal(w, '.'), minus = bytes_equal(w, '-');
  std::uint64_t others = ~(digits | dots | minus) & kHigh;
  if (others == 0) return {};
  int length = std::countr_zero(others) >> 3;
  if (length == 0 || is_number_char(p[length])) return {};
  // Only the number's own bytes count from here; a "-" only at its start,
  // one point at most, and a digit after it.
  std::uint64_t own = (std::uint64_t{1} << (8 * length)) - 1;
  dots &= own;
  if ((minus & own & ~std::uint64_t{0x80}) != 0 || (dots & (dots - 1)) != 0) return {};
  int sign = p[0] == '-';
  int point = dots != 0 ? std::countr_zero(dots) >> 3 : length;
  int int_digits = point - sign;
  if (int_digits == 0 || (int_digits > 1 && p[sign] == '0') || point == length - 1) return {};
  return {length, point, w, digits & own};
}

// A number the writer takes as its text: the first `written` of its
// `length` characters (fewer when zeros ending the fraction go).
struct CopiedNumber {
  std::size_t length = 0;
  std::size_t written = 0;
};

// The number text at `p` when it is one that read_number reads as Integer,
// Negative, Shortest or Trimmed and writes as its text with those zeros
// gone: a short number that makes an integer other than "-0", or a decimal
// whose digits after the point, less the zeros that end them, are 1 to 3
// and the shortest form of its value. For any other text, none (length
// 0): read_number then reads it in full.
CopiedNumber copied_number(const char* p, const char* end) {
  ShortNumber n = short_number(p, end);
  if (n.length == 0) return {};
  int sign = p[0] == '-';
  const char* q = p + sign;
  auto whole = static_cast<std::size_t>(n.length);
  if (n.point == n.length) {
    if (sign && *q == '0') return {};  // "-0" is written "0"
    return {whole, whole};
  }
  // The fraction up to its last digit other than 0.
  std::uint64_t after_point = ~((std::uint64_t{0x100} << (8 * n.point)) - 1);
  std::uint64_t significant = n.digits & after_point & ~bytes_equal(n.word, '0');
  if (significant == 0) return {};
  int kept = ((63 - std::countl_zero(significant)) >> 3) - n.point;
  if (kept > 3) return {};
  const char* fraction = p + n.point + 1;
  if (kept == 3) {
    std::uint64_t value = 0;
    for (const char* d = q; d < p + n.point; ++d) value = value * 10 + static_cast<std::uint64_t>(*d - '0');
    value = value * 1000 +
            static_cast<std::uint64_t>((fraction[0] - '0') * 100 + (fraction[1] - '0') * 10 + (fraction[2] - '0'));
    if (!short_decimal_is_shortest(value, 3)) return {};
  }
  return {whole, static_cast<std::size_t>(n.point + 1 + kept)};
}

// The seams of every read but a test's: none.
const PagesApartSeams kNoSeams;

// Takes the place of the canonical writer where only the scan is wanted.
struct NoWriter {
  void null_value() {}
  void boolean(bool) {}
  void unsigned_integer(std::uint64_t) {}
  void negative_integer(std::int64_t) {}
  void floating(double) {}
  void floating_text(double, std::string_view) {}
  void string(std::string_view) {}
  void key(std::string_view) {}
  void start_object() {}
  void end_object() {}
  void start_array() {}
  void end_array() {}
  void append_elements(std::string_view) {}
};

// `Writer`: a CanonicalJsonWriter, or a NoWriter for the scan alone.
template <typename Writer>
class QuickReader {
  static constexpr bool kWrites = std::is_same_v<Writer, CanonicalJsonWriter>;

 public:
  // `run_bytes`: the runs a "pages" array is cut into to be read apart;
  // none for a reader that reads every array itself. The scan alone is
  // always read whole.
  QuickReader(std::string_view text, Writer& writer, LessonScan& beside, std::optional<std::size_t> run_bytes,
              const PagesApartSeams& seams = kNoSeams)
      : p_(text.data()),
        end_(text.data() + text.size()),
        writer_(writer),
        beside_(beside),
        run_bytes_(run_bytes),
        seams_(seams) {}

  // The whole text as one value.
  bool run() { return read(0); }

  // The text as a run of elements of the array open in the writer and the
  // scan, separated by commas.
  bool run_elements() {
    open(false);
    return read(1);
  }

 private:
  bool read(std::size_t base) {
    skip_space();
    for (;;) {
      // A value is due.
      if (p_ == end_) return false;
      if (*p_ == '{' || *p_ == '[') {
        bool object = *p_++ == '{';
        start(object);
        skip_space();
        if (p_ == end_ || *p_ != (object ? '}' : ']')) {
          if (object) {
            if (!key()) return false;
            continue;
          }
          if constexpr (kWrites) {
            if (!run_bytes_ || !beside_.reading_pages()) continue;
            // Read apart, up to the closing bracket.
            if (!pages_apart()) return false;
          } else {
            continue;
          }
        } else {
          ++p_;
          close();
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: the next one, the end of its container, or the end.
      for (;;) {
        skip_space();
        if (objects_.size() == base) {
          if (base == 0 || p_ == end_) return p_ == end_;
          if (*p_++ != ',') return false;
          skip_space();
          break;
        }
        if (p_ == end_) return false;
        char c = *p_++;
        if (c == ',') {
          skip_space();
          if (objects_.back() && !key()) return false;
          break;
        }
        if (c != (objects_.back() ? '}' : ']')) return false;
        close();
      }
    }
  }

  bool pages_apart();

 private:
  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  bool scalars_wanted() const { return scalars_.empty() || scalars_.back(); }

  // Once the container has started in `beside`.
  void open(bool object) {
    objects_.push(object);
    scalars_.push(beside_.tracks_scalars());
  }

  void start(bool object) {
    if (object) {
      writer_.start_object(), beside_.start_object();
    } else {
      writer_.start_array(), beside_.start_array();
    }
    open(object);
  }

  void close() {
    if (objects_.back()) {
      writer_.end_object(), beside_.end_object();
    } else {
      writer_.end_array(), beside_.end_array();
    }
    objects_.pop();
    scalars_.pop();
  }

  // A member's name and its colon, then white space up to its value.
  bool key() {
    std::string_view name;
    if (p_ == end_ || *p_ != '"' || !string(name)) return false;
    writer_.key(name), beside_.key(name);
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case '"': {
        std::string_view text;
        if (!string(text)) return false;
        writer_.string(text), beside_.string(text);
        return true;
      }
      case 't': return literal("true", [this] { writer_.boolean(true), beside_boolean(true); });
      case 'f': return literal("false", [this] { writer_.boolean(false), beside_boolean(false); });
      case 'n':
        return literal("null", [this] {
          writer_.null_value();
          if (scalars_wanted()) beside_.null_value();
        });
      default: return scalars_wanted() || objects_.empty() || objects_.back() ? number() : numbers();
    }
  }

  void beside_boolean(bool v) {
    if (scalars_wanted()) beside_.boolean(v);
  }

  template <typename Emit>
  bool literal(std::string_view word, Emit emit) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    emit();
    return true;
  }

  // A number of the form -?(0|[1-9][0-9]*)(.[0-9]+)? is read here, with the
  // reader's own conversion where it is exact; any other number text goes
  // to the event reader on its own, which gives the same event it would
  // give inside the document (its reading of a number ends where the
  // number's characters do).
  // What a number's text gives the writer. Integer, Negative and Shortest
  // are written as their text.
  struct Number {
    enum Kind { Integer, Negative, Zero, Shortest, Trimmed, Converted, Elsewhere } kind;
    std::uint64_t magnitude = 0;
    double value = 0;
    std::string_view text;  // as written, for Shortest and Trimmed
    bool verbatim() const { return kind == Integer || kind == Negative || kind == Shortest; }
  };

  // Reads the number at p_ when it has the form -?(0|[1-9][0-9]*)(.[0-9]+)?
  // and the reader's own conversion is exact; leaves any other number text
  // (Elsewhere) to the event reader, with p_ where it was.
  Number read_number() {
    const char* begin = p_;
    const char* q = p_;
    bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    const char* digits = q;
    std::uint64_t magnitude = 0;
    for (; q < end_ && is_digit(*q); ++q) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
    auto int_digits = static_cast<int>(q - digits);
    // Past 18 digits the magnitude may have wrapped: such numbers are
    // converted elsewhere.
    if (int_digits == 0 || int_digits > 18 || (int_digits > 1 && *digits == '0')) return {Number::Elsewhere};
    if (q == end_ || *q != '.') {
      if (q < end_ && is_number_char(*q)) return {Number::Elsewhere};
      p_ = q;
      // "-0" is the integer zero; it is not negative.
      if (!negative) return {Number::Integer, magnitude};
      return {magnitude != 0 ? Number::Negative : Number::Zero, magnitude};
    }
    // The decimal as read_plain_decimal reads it: the digits in the same
    // pass, the zeros that start and end the fraction looked at after.
    const char* fraction = ++q;
    for (; q < end_ && is_digit(*q); ++q) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
    PlainDecimal d;
    d.negative = negative;
    d.leading_zero = *digits == '0';
    d.int_digits = int_digits;
    d.frac_digits = static_cast<int>(q - fraction);
    if (!d.leading_zero) {
      d.significant = int_digits + d.frac_digits;
    } else {
      const char* lead = fraction;
      while (lead < q && *lead == '0') ++lead;
      d.leading_frac_zeros = static_cast<int>(lead - fraction);
      d.significant = static_cast<int>(q - lead);
    }
    const char* trail = q;
    while (trail > fraction && trail[-1] == '0') --trail;
    d.trailing_zeros = static_cast<int>(q - trail);
    d.digits = magnitude;
    if (d.frac_digits == 0 || (q < end_ && is_number_char(*q)) || !reader_value_is_exact(d)) {
      return {Number::Elsewhere};
    }
    std::string_view text(begin, static_cast<std::size_t>(q - begin));
    p_ = q;
    double v = exact_plain_value(d);
    int dropped = d.drop_fraction_zeros();
    text.remove_suffix(static_cast<std::size_t>(dropped));
    if (!is_shortest_decimal(d, v)) return {Number::Converted, 0, v};
    return {dropped == 0 ? Number::Shortest : Number::Trimmed, 0, v, text};
  }

  void write(const Number& n) {
    bool scalars = scalars_wanted();
    switch (n.kind) {
      case Number::Integer:
      case Number::Zero:
        writer_.unsigned_integer(n.magnitude);
        if (scalars) beside_.unsigned_integer(n.magnitude);
        return;
      case Number::Negative: {
        auto v = -static_cast<std::int64_t>(n.magnitude);
        writer_.negative_integer(v);
        if (scalars) beside_.negative_integer(v);
        return;
      }
      case Number::Converted:
        writer_.floating(n.value);
        if (scalars) beside_.floating(n.value);
        return;
      default:
        writer_.floating_text(n.value, n.text);
        if (scalars) beside_.floating_text(n.value, n.text);
    }
  }

  bool number() {
    const char* begin = p_;
    Number n = read_number();
    if (n.kind == Number::Elsewhere) return number_elsewhere(begin);
    write(n);
    return true;
  }

  // The numbers of an array whose scan takes none, read on while they are
  // one comma apart: those already written as their text go to the writer
  // as runs of the text, commas and all. For the scan alone, a short
  // number is only passed.
  bool numbers() {
    if constexpr (!kWrites) return passed_numbers();
    const char* run = nullptr;
    const char* run_end = nullptr;
    auto flush = [&] {
      if (run) writer_.append_elements({run, static_cast<std::size_t>(run_end - run)});
      run = nullptr;
    };
    for (;;) {
      const char* begin = p_;
      if (CopiedNumber copied = copied_number(p_, end_); copied.length != 0) {
        p_ += copied.length;
        if (copied.written == copied.length) {
          if (!run) run = begin;
          run_end = p_;
        } else {
          flush();
          writer_.append_elements({begin, copied.written});
        }
      } else if (Number n = read_number(); n.kind == Number::Elsewhere) {
        flush();
        return number_elsewhere(begin);
      } else if (n.verbatim()) {
        if (!run) run = begin;
        run_end = p_;
      } else {
        flush();
        write(n);
      }
      if (end_ - p_ < 2 || *p_ != ',' || !(is_digit(p_[1]) || p_[1] == '-')) break;
      ++p_;
    }
    flush();
    return true;
  }

  bool passed_numbers() {
    for (;;) {
      const char* begin = p_;
      if (ShortNumber n = short_number(p_, end_); n.length != 0) {
        p_ += n.length;
      } else if (read_number().kind == Number::Elsewhere) {
        return number_elsewhere(begin);
      }
      if (end_ - p_ < 2 || *p_ != ',' || !(is_digit(p_[1]) || p_[1] == '-')) return true;
      ++p_;
    }
  }

  bool number_elsewhere(const char* begin) {
    const char* q = begin;
    while (q < end_ && is_number_char(*q)) ++q;
    if (q == begin) return false;
    std::string_view number(begin, static_cast<std::size_t>(q - begin));
    if constexpr (kWrites) {
      TeeSink both(writer_, beside_);
      if (!parse_json_events(number, both, NumberValues::Exact)) return false;
    } else if (!parse_json_events(number, beside_, NumberValues::KindOnly)) {
      return false;
    }
    p_ = q;
    return true;
  }

  // A string from its opening quote: a view into the text when it holds no
  // escape, else its decoded bytes in `scratch_` (valid until the next one).
  bool string(std::string_view& out) {
    const char* begin = ++p_;
    bool ascii = true;
    for (;;) {
      while (end_ - p_ >= 8 && !has_string_stop(p_)) p_ += 8;
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') return escaped_string(begin, ascii, out);
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      ++p_;
    }
    out = {begin, static_cast<std::size_t>(p_ - begin)};
    ++p_;
    return ascii || is_valid_utf8(out);
  }

  bool escaped_string(const char* begin, bool ascii, std::string_view& out) {
    scratch_.assign(begin, p_);
    for (;;) {
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      if (c != '\\') {
        scratch_.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          unsigned unit = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_digit_value(p_[i]);
            if (h < 0) return false;
            unit = unit << 4 | static_cast<unsigned>(h);
          }
          p_ += 4;
          if (unit >= 0xD800 && unit <= 0xDFFF) return false;  // left to the event reader
          if (unit < 0x80) {
            scratch_.push_back(static_cast<char>(unit));
          } else if (unit < 0x800) {
            scratch_.push_back(static_cast<char>(0xC0 | unit >> 6));
            scratch_.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
          } else {
            scratch_.push_back(static_cast<char>(0xE0 | unit >> 12));
            scratch_.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            scratch_.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
          }
          break;
        }
        default: return false;
      }
    }
    // The escapes are ASCII and end any sequence, so the bytes between them
    // are checked as the text they stand in.
    std::string_view raw(begin, static_cast<std::size_t>(p_ - begin));
    ++p_;
    out = scratch_;
    return ascii || is_valid_utf8(raw);
  }

  const char* p_;
  const char* end_;
  Writer& writer_;
  LessonScan& beside_;
  std::optional<std::size_t> run_bytes_;
  const PagesApartSeams& seams_;
  // For each container open: whether it is an object, and whether `beside`
  // tracks the scalars in it. Bits, so that nesting costs little however
  // deep a text goes.
  BitStack objects_, scalars_;
  std::string scratch_;
};

// Whether any of eight bytes is a quote or a bracket (or one of a few bytes
// that share a bracket's bits: "y", "Y", "_", DEL).
bool has_structure(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t quote = w ^ (kOnes * '"');
  // '[' ']' '{' '}' all become 0x79 once 0x20 is set and 0x06 cleared.
  std::uint64_t bracket = ((w | (kOnes * 0x20)) & ~(kOnes * 0x06)) ^ (kOnes * 0x79);
  return (((quote - kOnes) & ~quote) | ((bracket - kOnes) & ~bracket)) & kHigh;
}

bool has_quote_or_backslash(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

// Just past the string whose contents start at `q`; none when it does not
// end. The string is not checked: its reader does that.
const char* skip_string(const char* q, const char* end) {
  for (;;) {
    while (end - q >= 8 && !has_quote_or_backslash(q)) q += 8;
    if (q == end) return nullptr;
    if (*q == '"') return q + 1;
    q += *q == '\\' ? 2 : 1;
    if (q > end) return nullptr;
  }
}

// Runs of pages read by several threads, each into a writer and a scan of
// its own, and joined into the document's in their order as soon as all
// runs before them are: the parts waiting to be joined stay few, since a
// reader takes no new run while as many are read or waiting as there are
// readers.
class PagesApart {
 public:
  // The parts' buffers are made here, on the thread that reads the text,
  // whose heap holds the memory its last large texts left free; a part
  // that grows past its buffer keeps the buffer's heap.
  PagesApart(CanonicalJsonWriter& writer, LessonScan& scan, std::size_t readers, std::size_t run_bytes,
             const PagesApartSeams& seams)
      : writer_(writer), scan_(scan), ahead_(readers), seams_(seams) {
    spare_.resize(readers + 1);
    for (auto& buffer : spare_) buffer.reserve(run_bytes + run_bytes / 4);
  }

  void add(const char* begin, const char* end) {
    std::lock_guard lock(mutex_);
    runs_.push_back({begin, end});
    changed_.notify_all();
  }

  void cut(bool whole) {
    std::lock_guard lock(mutex_);
    cut_ = true;
    failed_ = failed_ || !whole;
    changed_.notify_all();
  }

  // The read ends unfinished: every reader stops at its next run. With an
  // exception (the first one counts), the reading thread throws it once
  // the readers are joined.
  void abandon(std::exception_ptr error = nullptr) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    if (!error_) error_ = std::move(error);
    changed_.notify_all();
  }

  void rethrow_error() {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

  // Reads runs until none is left to take.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] {
        return failed_ || (taken_ < runs_.size() && taken_ - joined_ < ahead_) || (cut_ && taken_ == runs_.size());
      });
      if (failed_ || taken_ == runs_.size()) return;
      std::size_t index = taken_++;
      Run run = runs_[index];
      LessonScan scan = scan_.pages_part();
      std::string buffer;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
      lock.unlock();
      if (seams_.before_run) seams_.before_run(index);
      std::string_view text(run.begin, static_cast<std::size_t>(run.end - run.begin));
      CanonicalJsonWriter writer = CanonicalJsonWriter::elements(std::move(buffer), text.size(), writer_.form());
      bool read = QuickReader<CanonicalJsonWriter>(text, writer, scan, std::nullopt).run_elements();
      std::string written = read ? writer.take() : std::string();
      lock.lock();
      if (!read) {
        failed_ = true;
        changed_.notify_all();
        return;
      }
      done_.emplace(index, Part{std::move(written), std::move(scan)});
      while (!done_.empty() && done_.begin()->first == joined_) {
        Part& part = done_.begin()->second;
        writer_.append_elements(part.text);
        scan_.join_pages(part.scan);
        part.text.clear();
        spare_.push_back(std::move(part.text));
        done_.erase(done_.begin());
        ++joined_;
      }
      changed_.notify_all();
    }
  }

  bool read_whole() {
    std::lock_guard lock(mutex_);
    return !failed_ && joined_ == runs_.size();
  }

 private:
  struct Run {
    const char* begin;
    const char* end;
  };
  struct Part {
    std::string text;
    LessonScan scan;
  };
  CanonicalJsonWriter& writer_;
  LessonScan& scan_;
  const std::size_t ahead_;
  const PagesApartSeams& seams_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Run> runs_;
  std::map<std::size_t, Part> done_;
  // The buffers of joined parts, for the next runs: the parts' memory stays
  // that of as many runs as are read at once.
  std::vector<std::string> spare_;
  std::size_t taken_ = 0, joined_ = 0;
  bool cut_ = false, failed_ = false;
  std::exception_ptr error_;
};

// The helper threads of one read apart, joined on every way out of it. A
// read that ends early (an exception on the reading thread) first abandons
// the runs, so that no helper is left waiting for runs that will not come;
// an exception on a helper abandons them too and is kept for the reading
// thread, since one leaving a thread's function would end the process.
class HelperThreads {
 public:
  HelperThreads(PagesApart& apart, std::size_t most) : apart_(apart) { threads_.reserve(most); }
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads() {
    if (threads_.empty()) return;
    apart_.abandon();
    join();
  }

  // False when no thread could be started: the reading thread then reads
  // what it would have.
  bool start(const PagesApartSeams& seams) {
    try {
      if (seams.starting_helper) seams.starting_helper(threads_.size());
      threads_.emplace_back([&apart = apart_] {
        try {
          apart.work();
        } catch (...) {
          apart.abandon(std::current_exception());
        }
      });
      return true;
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  std::size_t size() const { return threads_.size(); }

  void join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  PagesApart& apart_;
  std::vector<std::thread> threads_;
};

// The pages are cut into runs at the commas between them, found by their
// brackets and strings alone; each run is then read in full, so a text
// that is no JSON fails in the run that holds the fault, or in the cut.
template <typename Writer>
bool QuickReader<Writer>::pages_apart() {
  std::size_t helpers = std::min<std::size_t>(3, std::max(1u, std::thread::hardware_concurrency()) - 1);
  PagesApart apart(writer_, beside_, helpers + 1, *run_bytes_, seams_);
  HelperThreads threads(apart, helpers);
  const char* q = p_;
  const char* run = p_;
  std::size_t depth = 0;
  bool whole = false;
  while (q < end_) {
    if (depth > 0 && end_ - q >= 8 && !has_structure(q)) {
      q += 8;
      continue;
    }
    char c = *q;
    if (c == '"') {
      q = skip_string(q + 1, end_);
      if (!q) break;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) {
        whole = c == ']';
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0 && static_cast<std::size_t>(q - run) >= *run_bytes_) {
      apart.add(run, q);
      run = q + 1;
      // Helpers start once there is more than one run.
      while (threads.size() < helpers) {
        if (!threads.start(seams_)) helpers = threads.size();
      }
    }
    ++q;
  }
  if (whole) apart.add(run, q);
  apart.cut(whole);
  apart.work();
  threads.join();
  apart.rethrow_error();
  if (!apart.read_whole()) return false;
  p_ = q;
  return true;
}

}  // namespace

bool read_lesson_text(std::string_view text, CanonicalJsonWriter& writer, LessonScan& scan,
                      const PagesApartSizes& sizes, const PagesApartSeams& seams) {
  // The event reader refuses what its 32-bit offsets cannot reach.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  std::optional<std::size_t> run_bytes;
  if (text.size() >= sizes.from_text_bytes) run_bytes = sizes.run_bytes;
  return QuickReader<CanonicalJsonWriter>(text, writer, scan, run_bytes, seams).run();
}

bool read_lesson_scan(std::string_view text, LessonScan& scan) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  NoWriter none;
  return QuickReader<NoWriter>(text, none, scan, std::nullopt).run();
}

bool scan_lesson_text(std::string_view text, LessonScan& scan) {
  {
    LessonScan quick;
    if (read_lesson_scan(text, quick)) {
      scan = std::move(quick);
      return true;
    }
  }
  return parse_json_events(text, scan, NumberValues::KindOnly);
}

}  // namespace vellora
