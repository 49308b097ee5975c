#include "util/json_events.h"

#include <limits>
#include <vector>

#define RAPIDJSON_SSE2
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace vellora {

namespace {

class Adapter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Adapter> {
 public:
  Adapter(JsonSink& sink, bool kind_only) : sink_(sink), kind_only_(kind_only) {}
  bool Null() { return sink_.null_value(), true; }
  bool Bool(bool b) { return sink_.boolean(b), true; }
  bool Int(int i) { return number_signed(i); }
  bool Uint(unsigned u) { return sink_.unsigned_integer(u), true; }
  bool Int64(std::int64_t i) { return number_signed(i); }
  bool Uint64(std::uint64_t u) { return sink_.unsigned_integer(u), true; }
  bool Double(double d) { return sink_.floating(kind_only_ ? std::numeric_limits<double>::quiet_NaN() : d), true; }
  bool String(const char* s, rapidjson::SizeType len, bool) { return sink_.string({s, len}), true; }
  bool Key(const char* s, rapidjson::SizeType len, bool) { return sink_.key({s, len}), true; }
  bool StartObject() { return sink_.start_object(), true; }
  bool EndObject(rapidjson::SizeType) { return sink_.end_object(), true; }
  bool StartArray() { return sink_.start_array(), true; }
  bool EndArray(rapidjson::SizeType) { return sink_.end_array(), true; }

 private:
  bool number_signed(std::int64_t v) {
    // The reader reports "-0" as a signed zero integer; it is not negative.
    if (v >= 0) {
      sink_.unsigned_integer(static_cast<std::uint64_t>(v));
    } else {
      sink_.negative_integer(v);
    }
    return true;
  }
  JsonSink& sink_;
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
  if (buffer.size() > std::numeric_limits<rapidjson::SizeType>::max() ||
      buffer.find('\0') != std::string::npos) {
    return false;
  }
  rapidjson::InsituStringStream stream(buffer.data());
  rapidjson::Reader reader;
  TopLevelHandler handler(members);
  rapidjson::ParseResult ok = reader.Parse<kBaseFlags | rapidjson::kParseInsituFlag>(stream, handler);
  return !ok.IsError() && handler.root_object;
}

bool parse_json_events(std::string_view text, JsonSink& sink, NumberValues numbers) {
  // The reader takes a NUL byte for the end of the text; a raw one is no JSON.
  if (text.size() > std::numeric_limits<rapidjson::SizeType>::max() ||
      text.find('\0') != std::string_view::npos) {
    return false;
  }
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  Adapter adapter(sink, numbers == NumberValues::KindOnly);
  rapidjson::ParseResult ok =
      numbers == NumberValues::Exact
          ? reader.Parse<kBaseFlags | rapidjson::kParseFullPrecisionFlag>(stream, adapter)
          : reader.Parse<kBaseFlags>(stream, adapter);
  return !ok.IsError();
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
