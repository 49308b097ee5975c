#include "util/json_events.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "util/json_numbers.h"
#include "util/text.h"

#define RAPIDJSON_SSE2
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace vellora {

namespace {

// Where the leading digit of a number text stands, as a power of ten: the
// side on which a conversion that is out of range fell. The exponent
// saturates; only its sign matters past the double range.
long long leading_power_of_ten(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  std::size_t mantissa_end = std::min(text.find_first_of("eE"), text.size());
  std::size_t point = std::min(text.find('.'), mantissa_end);
  std::size_t lead = text.find_first_of("123456789", i);
  if (lead >= mantissa_end) return 0;
  long long power = lead < point ? static_cast<long long>(point - lead) - 1 : -static_cast<long long>(lead - point);
  long long exponent = 0;
  bool negative = false;
  i = mantissa_end + 1;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  for (; i < text.size(); ++i) exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
  return power + (negative ? -exponent : exponent);
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

// Integers come exact from the reader. A number with a fraction or an
// exponent is converted again from its text in the stream: the reader's
// full-precision conversion of long mantissas runs off its tables, and its
// quick one rounds badly at the ends of the double range. With kind only,
// the quick value tells the kind unless it lies near or past those ends, so
// both ways accept the same numbers.
class Adapter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Adapter> {
 public:
  Adapter(JsonSink& sink, const rapidjson::MemoryStream& stream, bool kind_only)
      : sink_(sink), stream_(stream), kind_only_(kind_only) {}
  bool Null() { return sink_.null_value(), true; }
  bool Bool(bool b) { return sink_.boolean(b), true; }
  bool Int(int i) { return integer(i); }
  bool Uint(unsigned u) { return sink_.unsigned_integer(u), true; }
  bool Int64(std::int64_t i) { return integer(i); }
  bool Uint64(std::uint64_t u) { return sink_.unsigned_integer(u), true; }
  bool Double(double d) {
    if (kind_only_ && std::isfinite(d) && std::fabs(d) < 1e300) {
      return sink_.floating(std::numeric_limits<double>::quiet_NaN()), true;
    }
    // The reader has just taken the number's last character; its first
    // follows a delimiter, never another number character.
    const char* end = stream_.src_;
    const char* begin = end;
    while (begin > stream_.begin_ && is_number_char(begin[-1])) --begin;
    std::string_view text(begin, static_cast<std::size_t>(end - begin));
    if (PlainDecimal decimal; !kind_only_ && read_plain_decimal(text, decimal) && reader_value_is_exact(decimal)) {
      // The same decimal less the zeros that end its fraction (one digit
      // stays): when that is the shortest text of the value, it is what the
      // writer would make.
      text.remove_suffix(static_cast<std::size_t>(decimal.drop_fraction_zeros()));
      if (is_shortest_decimal(decimal, d)) return sink_.floating_text(d, text), true;
      return sink_.floating(d), true;
    }
    return floating_text(text);
  }
  bool String(const char* s, rapidjson::SizeType len, bool) { return sink_.string({s, len}), true; }
  bool Key(const char* s, rapidjson::SizeType len, bool) { return sink_.key({s, len}), true; }
  bool StartObject() { return sink_.start_object(), true; }
  bool EndObject(rapidjson::SizeType) { return sink_.end_object(), true; }
  bool StartArray() { return sink_.start_array(), true; }
  bool EndArray(rapidjson::SizeType) { return sink_.end_array(), true; }

 private:
  bool integer(std::int64_t v) {
    // "-0" is a zero integer; it is not negative.
    if (v >= 0) return sink_.unsigned_integer(static_cast<std::uint64_t>(v)), true;
    return sink_.negative_integer(v), true;
  }
  bool floating_text(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (end != text.data() + text.size()) return false;
    if (ec == std::errc::result_out_of_range) {
      // Too small becomes zero, as any JSON reader rounds it; too large has
      // no JSON form to be written back in, so it is refused.
      if (leading_power_of_ten(text) > 0) return false;
      v = text.starts_with('-') ? -0.0 : 0.0;
    } else if (ec != std::errc{}) {
      return false;
    }
    if (kind_only_) return sink_.floating(std::numeric_limits<double>::quiet_NaN()), true;
    if (is_shortest_double_text(text, v)) return sink_.floating_text(v, text), true;
    return sink_.floating(v), true;
  }
  JsonSink& sink_;
  const rapidjson::MemoryStream& stream_;
  bool kind_only_;
};

constexpr unsigned kBaseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

class TopLevelHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelHandler> {
 public:
  explicit TopLevelHandler(std::vector<TopLevelMember>& out) : out_(out) {}
  bool Default() { return value(TopLevelMember::Kind::Other); }
  bool Null() { return value(TopLevelMember::Kind::Null); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (depth_ == 1) out_.push_back({key_, TopLevelMember::Kind::String, {s, len}});
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    if (depth_ == 1) key_ = {s, len};
    return true;
  }
  bool StartObject() { return start(); }
  bool EndObject(rapidjson::SizeType) { return --depth_, true; }
  bool StartArray() { return start(); }
  bool EndArray(rapidjson::SizeType) { return --depth_, true; }
  bool root_object = false;

 private:
  bool value(TopLevelMember::Kind kind) {
    if (depth_ == 1) out_.push_back({key_, kind, {}});
    return true;
  }
  bool start() {
    if (depth_ == 0) root_object = true;
    if (depth_ == 1) value(TopLevelMember::Kind::Other);
    ++depth_;
    return true;
  }
  std::vector<TopLevelMember>& out_;
  std::string_view key_;
  int depth_ = 0;
};

}  // namespace

bool parse_top_level_in_place(std::string& buffer, std::vector<TopLevelMember>& members) {
  // The in-place stream ends at the first NUL byte; a raw one is no JSON.
  if (buffer.size() > std::numeric_limits<rapidjson::SizeType>::max() || buffer.find('\0') != std::string::npos) {
    return false;
  }
  // The encoding is checked once over the whole buffer: the reader's own
  // check goes byte by byte and turns off its vector scan of long strings.
  // Outside strings a non-ASCII byte is refused by the grammar anyway.
  if (!is_valid_utf8(buffer)) return false;
  if (buffer.capacity() < buffer.size() + kInPlaceSlack) buffer.reserve(buffer.size() + kInPlaceSlack);
  rapidjson::InsituStringStream stream(buffer.data());
  rapidjson::Reader reader;
  TopLevelHandler handler(members);
  rapidjson::ParseResult ok =
      reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag>(stream, handler);
  return !ok.IsError() && handler.root_object;
}

bool parse_json_events(std::string_view text, JsonSink& sink, NumberValues numbers) {
  // The reader takes a NUL byte for the end of the text; a raw one is no JSON.
  if (text.size() > std::numeric_limits<rapidjson::SizeType>::max() || text.find('\0') != std::string_view::npos) {
    return false;
  }
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  Adapter adapter(sink, stream, numbers == NumberValues::KindOnly);
  return !reader.Parse<kBaseFlags>(stream, adapter).IsError();
}

void walk_json(const nlohmann::json& value, JsonSink& sink) {
  using Json = nlohmann::json;
  struct Frame {
    const Json* container;
    Json::const_iterator it;
  };
  std::vector<Frame> stack;
  auto emit = [&](const Json& v) {
    switch (v.type()) {
      case Json::value_t::object:
        sink.start_object();
        stack.push_back({&v, v.begin()});
        return;
      case Json::value_t::array:
        sink.start_array();
        stack.push_back({&v, v.begin()});
        return;
      case Json::value_t::string: sink.string(v.get_ref<const std::string&>()); return;
      case Json::value_t::boolean: sink.boolean(v.get<bool>()); return;
      case Json::value_t::number_unsigned: sink.unsigned_integer(v.get<std::uint64_t>()); return;
      case Json::value_t::number_integer: {
        auto i = v.get<std::int64_t>();
        if (i >= 0) {
          sink.unsigned_integer(static_cast<std::uint64_t>(i));
        } else {
          sink.negative_integer(i);
        }
        return;
      }
      case Json::value_t::number_float: sink.floating(v.get<double>()); return;
      default: sink.null_value(); return;
    }
  };
  emit(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.it == top.container->end()) {
      bool object = top.container->is_object();
      stack.pop_back();
      object ? sink.end_object() : sink.end_array();
      continue;
    }
    auto it = top.it++;
    if (top.container->is_object()) sink.key(it.key());
    emit(*it);
  }
}

}  // namespace vellora
