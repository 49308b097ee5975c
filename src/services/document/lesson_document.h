// What the core reads from a lesson document: its schema version, the
// version-2 checks made before a document is stored, and the facts of its
// library row and search text.
//
// All of it is gathered in one pass by LessonScan, a JsonSink, so a stored
// or saved text is parsed once whatever is asked of it; the functions on
// parsed trees feed the same scanner. Where an object names a member twice,
// the last one counts, as in a parsed tree; embedded data found in a
// shadowed duplicate is still refused.
//
// Checks report only the first failure, in this order: nesting within
// kLessonMaxDepth, version readable, version known, version 2, "pages" an
// array, not empty, "id" a text, every page with a text "id" and an array
// "strokes", no embedded base64 data outside the text-bearing members, no
// "/classroom/picker/students".
//
// The scan keeps a few bits for each level of nesting, so a text nested
// far deeper than any the app writes costs but a fraction of its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "util/json_events.h"

namespace vellora {

// The deepest nesting a document may have to be saved or restored: the
// document itself is level 1, each array or object inside adds one. The
// app's own documents nest about ten levels; a document stored deeper by an
// earlier version still opens.
inline constexpr std::size_t kLessonMaxDepth = 256;

// The member names whose texts may hold anything, data addresses included.
bool is_text_bearing_member(std::string_view name);
// A text that carries embedded data: at least 5 bytes, "data:" first and
// ";base64," somewhere (byte-exact).
bool is_base64_data_text(std::string_view text);

class LessonScan final : public JsonSink {
 public:
  LessonScan();
  ~LessonScan() override;
  LessonScan(LessonScan&&) noexcept;
  LessonScan& operator=(LessonScan&&) noexcept;

  void null_value() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void negative_integer(std::int64_t value) override;
  void floating(double value) override;
  void string(std::string_view value) override;
  void key(std::string_view name) override;
  void start_object() override;
  void end_object() override;
  void start_array() override;
  void end_array() override;

  // Whether a null, boolean or number value inside the innermost container
  // open now can change what the scan holds; a reader may leave those
  // values out where it cannot. Asked once the container has started.
  bool tracks_scalars() const;
  // Whether the container open now is the "pages" array, whose elements
  // may be read apart: a scan from pages_part() reads a run of them as
  // this one would, and join_pages() adds what it read, runs joined in
  // their order.
  bool reading_pages() const;
  LessonScan pages_part() const;
  void join_pages(const LessonScan& part);

  // Valid once the whole value has been fed.
  Result<std::uint64_t> schema_version() const;
  // The checks before a document is stored (see above).
  Status validate_v2() const;
  // The "id" equals `id`, and the document is a valid version 2 however
  // deep it nests, or a version 1 whose "pages" is an array.
  bool usable_for(std::string_view id) const;
  // The level of the most deeply nested array or object; 0 for a text that
  // holds none.
  std::size_t deepest_level() const;

  std::optional<std::string> id() const;
  std::optional<std::string> title() const;
  std::optional<std::string> mode() const;
  // "paper" of the first page; none when "pages" is not a non-empty array
  // or the first page has no text "paper".
  std::optional<std::string> first_page_paper() const;
  // Elements of "pages"; 1 when it is missing, not an array or empty.
  std::int64_t page_count() const;
  // Lengths of the "strokes" arrays of every page and of "infiniteBoard".
  std::int64_t stroke_count() const;
  // "updatedAtMs" when it is an integer that fits 64 signed bits, else 0.
  std::int64_t updated_at_ms() const;
  // Page names, text boxes, beautified items and slide titles of every page
  // and then the infinite board, joined with single spaces.
  std::string search_text() const;

 private:
  // Every check of validate_v2 but the nesting.
  Status validate_v2_content() const;
  struct State;
  std::unique_ptr<State> s_;
};

LessonScan scan_lesson_value(const nlohmann::json& value);

Result<std::uint64_t> read_schema_version(const nlohmann::json& document);
Status check_schema_version(std::uint64_t version);
Status validate_lesson_v2(const nlohmann::json& document);
// `member` is the name of the member holding `value`; none at the top.
bool contains_base64(const nlohmann::json& value, std::optional<std::string_view> member = std::nullopt);

}  // namespace vellora
