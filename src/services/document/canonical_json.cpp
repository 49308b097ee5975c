#include "services/document/canonical_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <forward_list>
#include <numeric>

#include "util/text.h"

namespace vellora {

namespace {

// Whether any of eight bytes is a control character, a quote, a backslash
// or 0xED, the lead byte of a surrogate (see below).
bool needs_escape(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\'), ed = w ^ (kOnes * 0xED);
  std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  std::uint64_t is_quote = (quote - kOnes) & ~quote;
  std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  std::uint64_t is_ed = (ed - kOnes) & ~ed;
  return ((below_space | is_quote | is_backslash | is_ed) & kHigh) != 0;
}

// A lone low surrogate escaped in the source ("\udc00") reaches the writer
// as the three bytes of a surrogate, which are no UTF-8: it is escaped
// again, so the text stays UTF-8 and reads back as it was saved.
bool is_surrogate_at(std::string_view value, std::size_t i) {
  return i + 2 < value.size() && static_cast<unsigned char>(value[i]) == 0xED &&
         static_cast<unsigned char>(value[i + 1]) >= 0xA0;
}

// `value` as a quoted JSON string; with `twice`, that string escaped once
// more as the contents of another JSON string (every '"' and '\\' it holds
// gets a backslash), which is the same text in one pass.
template <bool twice>
void append_escaped(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto put = [&out](std::string_view escaped) {
    if constexpr (twice) {
      for (char c : escaped) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
    } else {
      out.append(escaped);
    }
  };
  put("\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A whole document goes out as one string; runs of eight bytes with
    // nothing to escape are passed over at once.
    while (i + 8 <= value.size() && !needs_escape(value.data() + i)) i += 8;
    if (i >= value.size()) break;
    auto c = static_cast<unsigned char>(value[i]);
    if (is_surrogate_at(value, i)) {
      out.append(value.data() + run, i - run);
      unsigned unit = 0xD000 | ((static_cast<unsigned char>(value[i + 1]) & 0x3Fu) << 6) |
                      (static_cast<unsigned char>(value[i + 2]) & 0x3Fu);
      char esc[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
      put({esc, 6});
      i += 2;
      run = i + 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': put("\\\""); break;
      case '\\': put("\\\\"); break;
      case '\b': put("\\b"); break;
      case '\f': put("\\f"); break;
      case '\n': put("\\n"); break;
      case '\r': put("\\r"); break;
      case '\t': put("\\t"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        put({esc, 6});
      }
    }
  }
  out.append(value.data() + run, value.size() - run);
  put("\"");
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) { append_escaped<false>(out, value); }

// nlohmann's Grisu2 writer: round-trips exactly, writes whole values with
// ".0", and is several times faster than std::to_chars in libstdc++ 12. Its
// exponent comes padded ("1e-05", "1e+21"); the sign "+" and the leading
// zeros go, leaving the shortest text of the value.
void append_json_double(std::string& out, double value) {
  char buf[40];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, value);
  char* e = std::find(buf, end, 'e');
  if (e != end) {
    char* kept = e + 1;  // where the exponent's digits go
    char* digits = e + 1;
    if (*digits == '+') {
      ++digits;
    } else if (*digits == '-') {
      ++digits, ++kept;
    }
    while (digits + 1 < end && *digits == '0') ++digits;
    end = std::copy(digits, end, kept);
  }
  out.append(buf, end);
}

CanonicalJsonWriter::CanonicalJsonWriter(std::size_t expected_size, CanonicalTextForm form, std::string_view lead)
    : quoted_(form == CanonicalTextForm::Quoted) {
  // Quoting adds a backslash before each quote of a name or a string.
  std::size_t room = expected_size + expected_size / 8 + (quoted_ ? expected_size / 16 + lead.size() + 2 : 0);
  reserve_large(out_, room);
  if (quoted_) out_.append(lead).push_back('"');
}

CanonicalJsonWriter CanonicalJsonWriter::elements(std::string buffer, std::size_t expected_size,
                                                  CanonicalTextForm form) {
  CanonicalJsonWriter writer;
  writer.quoted_ = form == CanonicalTextForm::Quoted;
  writer.out_ = std::move(buffer);
  writer.out_.clear();
  writer.out_.reserve(expected_size + expected_size / 8 + (writer.quoted_ ? expected_size / 16 : 0));
  writer.elements_ = true;
  writer.objects_.push(false);
  writer.filled_.push(false);
  return writer;
}

std::string CanonicalJsonWriter::take() {
  if (quoted_ && !elements_) out_.push_back('"');
  return std::move(out_);
}

void CanonicalJsonWriter::append_elements(std::string_view text) {
  before_value();
  out_.append(text);
}

// Outside names and strings the canonical text holds no character that a
// quoted one escapes, so only these differ between the two forms.
void CanonicalJsonWriter::append_string(std::string_view value) {
  if (quoted_) {
    append_escaped<true>(out_, value);
  } else {
    append_escaped<false>(out_, value);
  }
}

void CanonicalJsonWriter::before_value() {
  if (objects_.empty() || objects_.back()) return;
  if (filled_.back()) {
    out_.push_back(',');
  } else {
    filled_.set_back(true);
  }
}

void CanonicalJsonWriter::null_value() { before_value(), out_ += "null"; }
void CanonicalJsonWriter::boolean(bool value) { before_value(), out_ += value ? "true" : "false"; }

void CanonicalJsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void CanonicalJsonWriter::negative_integer(std::int64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void CanonicalJsonWriter::floating(double value) { before_value(), append_json_double(out_, value); }
void CanonicalJsonWriter::floating_text(double, std::string_view text) { before_value(), out_.append(text); }
void CanonicalJsonWriter::string(std::string_view value) { before_value(), append_string(value); }

void CanonicalJsonWriter::key(std::string_view name) {
  if (filled_.back()) {
    out_.push_back(',');
    members_.push_back(out_.size());
  } else {
    filled_.set_back(true);
  }
  append_string(name);
  out_.push_back(':');
}

void CanonicalJsonWriter::start_object() {
  before_value();
  out_.push_back('{');
  objects_.push(true);
  filled_.push(false);
  members_.push_back(out_.size() | kBodyMark);
}

void CanonicalJsonWriter::start_array() {
  before_value();
  out_.push_back('[');
  objects_.push(false);
  filled_.push(false);
}

void CanonicalJsonWriter::end_array() {
  objects_.pop();
  filled_.pop();
  out_.push_back(']');
}

void CanonicalJsonWriter::end_object() {
  std::size_t first = members_.size() - 1;
  while ((members_[first] & kBodyMark) == 0) --first;
  sort_members(first);
  members_.resize(first);
  objects_.pop();
  filled_.pop();
  out_.push_back('}');
}

// The writer's own escapes undone (append_escaped), the outer ones of the
// quoted form first.
std::string_view CanonicalJsonWriter::name_at(std::size_t begin, std::forward_list<std::string>& decoded) const {
  // Without an escape the name ends at the first backslash of the quoted
  // form, or at the first quote of the plain one.
  std::size_t open = quoted_ ? 2 : 1;
  std::size_t stop = begin + open;
  while (out_[stop] != '\\' && (quoted_ || out_[stop] != '"')) ++stop;
  if (out_[quoted_ ? stop + 1 : stop] == '"') return std::string_view(out_).substr(begin + open, stop - begin - open);
  std::size_t i = begin + open;
  auto next = [&] {
    char c = out_[i++];
    if (quoted_ && c == '\\') c = out_[i++];
    return c;
  };
  std::string& name = decoded.emplace_front();
  for (char c = next(); c != '"'; c = next()) {
    if (c != '\\') {
      name.push_back(c);
      continue;
    }
    switch (char e = next()) {
      case 'b': name.push_back('\b'); break;
      case 'f': name.push_back('\f'); break;
      case 'n': name.push_back('\n'); break;
      case 'r': name.push_back('\r'); break;
      case 't': name.push_back('\t'); break;
      case 'u': {
        unsigned unit = 0;
        for (int d = 0; d < 4; ++d) unit = unit << 4 | static_cast<unsigned>(hex_digit_value(next()));
        // A control character, or the three bytes of a surrogate.
        if (unit < 0x80) {
          name.push_back(static_cast<char>(unit));
        } else {
          name.push_back(static_cast<char>(0xE0 | unit >> 12));
          name.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
          name.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
        break;
      }
      default: name.push_back(e);
    }
  }
  return name;
}

// Puts the members of the object whose entries in members_ start at
// `first`, and which ends at the buffer's end, in name order, keeping the
// last of equal names. Only the largest member moves in place; the others
// pass through a side buffer, so the extra memory is the object's size
// less its largest member.
void CanonicalJsonWriter::sort_members(std::size_t first) {
  struct Member {
    std::string_view name;  // into out_ or `decoded`, until members move
    std::size_t begin;
    std::size_t end;
  };
  std::size_t count = members_.size() - first;
  if (count < 2) return;
  std::forward_list<std::string> decoded;
  std::vector<Member> m(count);
  for (std::size_t i = 0; i < count; ++i) {
    m[i].begin = i == 0 ? members_[first] & ~kBodyMark : members_[first + i];
    m[i].end = i + 1 < count ? members_[first + i + 1] - 1 : out_.size();
    m[i].name = name_at(m[i].begin, decoded);
  }
  bool ordered = true;
  for (std::size_t i = 1; i < m.size() && ordered; ++i) ordered = m[i - 1].name < m[i].name;
  if (ordered) return;

  std::vector<std::size_t> order(m.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return m[a].name < m[b].name; });
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && m[order[i + 1]].name == m[order[i]].name) continue;  // a later one wins
    kept.push_back(order[i]);
  }

  std::size_t largest = kept.front();
  for (auto k : kept) {
    if (m[k].end - m[k].begin > m[largest].end - m[largest].begin) largest = k;
  }
  std::string side;
  std::vector<std::size_t> side_at(m.size(), 0);
  for (auto k : kept) {
    if (k == largest) continue;
    side_at[k] = side.size();
    side.append(out_, m[k].begin, m[k].end - m[k].begin);
  }
  std::vector<std::size_t> target(m.size(), 0);
  std::size_t pos = m.front().begin;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) ++pos;
    target[kept[i]] = pos;
    pos += m[kept[i]].end - m[kept[i]].begin;
  }
  std::memmove(out_.data() + target[largest], out_.data() + m[largest].begin, m[largest].end - m[largest].begin);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto k = kept[i];
    if (i > 0) out_[target[k] - 1] = ',';
    if (k != largest) std::memcpy(out_.data() + target[k], side.data() + side_at[k], m[k].end - m[k].begin);
  }
  out_.resize(pos);
}

std::string canonical_json_text(const nlohmann::json& value) {
  CanonicalJsonWriter writer;
  walk_json(value, writer);
  return writer.take();
}

}  // namespace vellora
