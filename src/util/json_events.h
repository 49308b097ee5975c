// JSON as a stream of events, for documents too large to hold as a tree.
//
// The lesson pipeline reads documents of up to 64 MiB; a tree of them costs
// several times the text. A JsonSink sees the values in text order instead,
// fed either by a parse of the text (fast, in constant memory, no recursion,
// so nesting depth cannot exhaust a thread's stack) or by a walk over a tree
// that is already in memory, so one sink serves both.
//
// Number kinds follow the text: a number without fraction or exponent is an
// integer (unsigned when not negative), anything else, or an integer that
// does not fit 64 bits, is floating point. Numbers are converted with
// correct rounding: below the smallest subnormal they become zero, beyond
// the largest double the text is refused (it has no value to write back).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_numbers.h"

namespace vellora {

class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual void null_value() = 0;
  virtual void boolean(bool value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void negative_integer(std::int64_t value) = 0;
  // With NumberValues::KindOnly the value is a quiet NaN.
  virtual void floating(double value) = 0;
  // A floating-point value together with the shortest form
  // append_json_double writes for it, read off the source: its text there,
  // or that text less the zeros that end its fraction (NumberValues::Exact
  // only).
  virtual void floating_text(double value, std::string_view) { floating(value); }
  virtual void string(std::string_view value) = 0;
  virtual void key(std::string_view name) = 0;
  virtual void start_object() = 0;
  virtual void end_object() = 0;
  virtual void start_array() = 0;
  virtual void end_array() = 0;
};

// Exact: floating-point values are converted with correct rounding.
// KindOnly: only the kind of a floating-point number is reported (faster);
// integers are always exact.
enum class NumberValues { Exact, KindOnly };

// Parses one JSON value (RFC 8259, strict UTF-8, nothing after it but white
// space) and feeds `sink`. False when the text is not such JSON; the sink has
// then seen a prefix of the events.
bool parse_json_events(std::string_view text, JsonSink& sink, NumberValues numbers);

// Feeds `sink` the events of a tree, objects in their own member order.
void walk_json(const nlohmann::json& value, JsonSink& sink);

// The members of a top-level object, read in place: `buffer` is decoded
// where it lies and string values are views into it, so a request that
// carries a whole document as one string costs no second copy of it.
struct TopLevelMember {
  enum class Kind { String, Null, Other };
  std::string_view name;
  Kind kind;
  std::string_view text;  // for strings
};
// False when `buffer` is not one JSON object. The string scan reads whole
// aligned 16-byte blocks, up to 15 bytes past the terminating NUL; a buffer
// with less spare capacity than kInPlaceSlack is reallocated first, so
// reserve size + kInPlaceSlack to spare that copy.
inline constexpr std::size_t kInPlaceSlack = 16;
bool parse_top_level_in_place(std::string& buffer, std::vector<TopLevelMember>& members);

// Sends every event to two sinks.
class TeeSink final : public JsonSink {
 public:
  TeeSink(JsonSink& a, JsonSink& b) : a_(a), b_(b) {}
  void null_value() override { a_.null_value(), b_.null_value(); }
  void boolean(bool v) override { a_.boolean(v), b_.boolean(v); }
  void unsigned_integer(std::uint64_t v) override { a_.unsigned_integer(v), b_.unsigned_integer(v); }
  void negative_integer(std::int64_t v) override { a_.negative_integer(v), b_.negative_integer(v); }
  void floating(double v) override { a_.floating(v), b_.floating(v); }
  void floating_text(double v, std::string_view t) override { a_.floating_text(v, t), b_.floating_text(v, t); }
  void string(std::string_view v) override { a_.string(v), b_.string(v); }
  void key(std::string_view k) override { a_.key(k), b_.key(k); }
  void start_object() override { a_.start_object(), b_.start_object(); }
  void end_object() override { a_.end_object(), b_.end_object(); }
  void start_array() override { a_.start_array(), b_.start_array(); }
  void end_array() override { a_.end_array(), b_.end_array(); }

 private:
  JsonSink& a_;
  JsonSink& b_;
};

}  // namespace vellora
