// Compact JSON with the members of every object in ascending byte order of
// their names: the one form in which the core writes documents it produced
// itself. Integers are written as integers; other numbers in the shortest
// decimal form that reads back as the same double, always with a fraction
// or an exponent (1e2 is written 100.0), an exponent without "+" or
// leading zeros (1e-5, 1e21). Strings escape only '"', '\' and
// control characters. When an object names a member twice, the last one is
// kept, as a parsed tree would.
//
// The writer reorders members inside its one output buffer, so a document
// costs about its own size in memory while it is written. For each level of
// nesting it keeps two bits, and for each member of an object still open
// one offset, so nesting however deep adds but a fraction of that.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/bit_stack.h"
#include "util/json_events.h"
#include "util/read_file.h"

namespace vellora {

// What a CanonicalJsonWriter hands over.
enum class CanonicalTextForm {
  Plain,
  // The text as one quoted JSON string, byte for byte what
  // append_json_string makes of the plain text, after a lead the caller
  // chooses: a reply that carries a whole document as a string member is
  // written in one pass and one buffer.
  Quoted,
};

class CanonicalJsonWriter final : public JsonSink {
 public:
  CanonicalJsonWriter() = default;
  // Reserves the output once: a canonical text is rarely longer than the
  // text it was read from, and regrowing a large buffer copies it each time.
  explicit CanonicalJsonWriter(std::size_t expected_size, CanonicalTextForm form = CanonicalTextForm::Plain,
                               std::string_view lead = {});
  void null_value() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void negative_integer(std::int64_t value) override;
  void floating(double value) override;
  void floating_text(double value, std::string_view text) override;
  void string(std::string_view value) override;
  void key(std::string_view name) override;
  void start_object() override;
  void end_object() override;
  void start_array() override;
  void end_array() override;

  // A writer of a run of an array's elements, in `form` but without lead or
  // quotes: what it takes is joined into the array by append_elements, so
  // parts of one array can be written apart.
  // It writes into `buffer`, whose capacity is kept.
  static CanonicalJsonWriter elements(std::string buffer, std::size_t expected_size, CanonicalTextForm form);
  CanonicalTextForm form() const { return quoted_ ? CanonicalTextForm::Quoted : CanonicalTextForm::Plain; }
  // Inside an array: elements written by an elements() writer of this form.
  void append_elements(std::string_view text);

  // The text written so far (closed as a string when quoted); call once the
  // value is complete.
  std::string take();

 private:
  // Set on the entry of members_ that opens an object.
  static constexpr std::size_t kBodyMark = ~(~std::size_t{0} >> 1);

  void before_value();
  void sort_members(std::size_t first);
  // The name of the member written at `begin`, decoded: a view into the
  // output unless it holds an escape, else into a string added to
  // `decoded`.
  std::string_view name_at(std::size_t begin, std::forward_list<std::string>& decoded) const;

  void append_string(std::string_view value);

  std::string out_;
  // For each container open: whether it is an object, and whether it holds
  // a value or a member yet.
  BitStack objects_, filled_;
  // For each object open, outermost first: where its body starts (just
  // after the brace), with kBodyMark set, then where each of its members
  // but the first starts. A member ends where the next one's comma is.
  std::vector<std::size_t> members_;
  bool quoted_ = false;
  bool elements_ = false;
};

// `value` quoted and escaped, appended to `out`.
void append_json_string(std::string& out, std::string_view value);
void append_json_double(std::string& out, double value);

// The canonical text of a tree.
std::string canonical_json_text(const nlohmann::json& value);

}  // namespace vellora
