// libFuzzer target: the event reader and the canonical writer on any bytes.
// A text the reader accepts gives, through the lesson scan and the
// canonical writer together, the canonical text of a reference parse of
// the same text (when the reference accepts it too: it refuses a lone
// surrogate escape, which the reader keeps); written quoted, it is that
// text escaped as one JSON string after the lead. The lesson reader takes
// the same texts (bar escaped surrogates, which it leaves to the event
// reader) and gives the same text and facts, read whole or with every page
// apart, or the facts alone, and again with the bytes as the numbers of a stroke's points,
// which it copies where they are already written as the writer would. The
// judgement of short decimals from their digits alone gives
// is_shortest_decimal's answer for the digits the first bytes make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/document/canonical_json.h"
#include "services/document/lesson_document.h"
#include "services/document/lesson_reader.h"
#include "util/json_events.h"
#include "util/json_numbers.h"

namespace {

std::string facts_of(const vellora::LessonScan& scan) {
  std::string out;
  auto version = scan.schema_version();
  out += version ? std::to_string(*version) : version.error().message;
  auto v2 = scan.validate_v2();
  out += "|" + (v2 ? std::string("ok") : v2.error().message);
  for (const auto& s : {scan.id(), scan.title(), scan.mode(), scan.first_page_paper()}) out += "|" + s.value_or("-");
  out += "|" + std::to_string(scan.page_count()) + "|" + std::to_string(scan.stroke_count()) + "|" +
         std::to_string(scan.updated_at_ms()) + "|" + scan.search_text() + "|" + std::to_string(scan.deepest_level());
  return out;
}

bool has_escaped_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] | 0x20) == 'd' &&
        std::string_view("89abcdefABCDEF").find(text[i + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The lesson reader against the event reader's text and facts (none when
// it refused the text).
// With `apart`, read whole and with every page apart.
void check_lesson_reader(std::string_view text, const std::optional<std::string>& canonical, const std::string& facts,
                         bool apart = true) {
  static const vellora::PagesApartSizes kSizes[] = {{}, {.from_text_bytes = 0, .run_bytes = 1}};
  for (const auto& sizes : std::span(kSizes, apart ? 2 : 1)) {
    vellora::CanonicalJsonWriter writer(text.size());
    vellora::LessonScan scan;
    if (!vellora::read_lesson_text(text, writer, scan, sizes)) {
      if (canonical && !has_escaped_surrogate(text)) std::abort();
      continue;
    }
    if (!canonical || writer.take() != *canonical || facts_of(scan) != facts) std::abort();
  }
  vellora::LessonScan alone;
  if (!vellora::read_lesson_scan(text, alone)) {
    if (canonical && !has_escaped_surrogate(text)) std::abort();
  } else if (!canonical || facts_of(alone) != facts) {
    std::abort();
  }
}

// The same check with `text` inside a stroke's points array, read whole:
// its one page is not cut.
void check_as_points(std::string_view text) {
  std::string lesson = R"({"pages":[{"strokes":[{"points":[)" + std::string(text) + "]}]}]}";
  vellora::CanonicalJsonWriter writer(lesson.size());
  vellora::LessonScan scan;
  vellora::TeeSink tee(writer, scan);
  if (!vellora::parse_json_events(lesson, tee, vellora::NumberValues::Exact)) {
    check_lesson_reader(lesson, std::nullopt, {}, false);
    return;
  }
  check_lesson_reader(lesson, writer.take(), facts_of(scan), false);
}

// A decimal of at most 15 digits, 1 to 3 after the point and the last not
// 0, made from the first bytes.
void check_short_decimal(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return;
  std::uint64_t digits = 0;
  std::memcpy(&digits, data, 8);
  digits %= 1'000'000'000'000'000;
  digits >>= data[8] % 50;
  if (digits % 10 == 0) digits += 1;
  int frac_digits = 1 + data[8] % 3;
  std::string text = std::to_string(digits);
  if (text.size() <= static_cast<std::size_t>(frac_digits)) {
    text.insert(0, static_cast<std::size_t>(frac_digits) + 1 - text.size(), '0');
  }
  text.insert(text.size() - static_cast<std::size_t>(frac_digits), ".");
  vellora::PlainDecimal d;
  if (!vellora::read_plain_decimal(text, d)) std::abort();
  bool expected = vellora::is_shortest_decimal(d, vellora::exact_plain_value(d));
  if (vellora::short_decimal_is_shortest(digits, frac_digits) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_short_decimal(data, size);
  check_as_points(text);
  vellora::CanonicalJsonWriter writer(size);
  vellora::LessonScan scan;
  vellora::TeeSink tee(writer, scan);
  if (!vellora::parse_json_events(text, tee, vellora::NumberValues::Exact)) {
    check_lesson_reader(text, std::nullopt, {});
    vellora::LessonScan kinds;
    if (vellora::scan_lesson_text(text, kinds)) std::abort();
    return 0;
  }
  std::string canonical = writer.take();
  check_lesson_reader(text, canonical, facts_of(scan));
  vellora::CanonicalJsonWriter quoted_writer(size, vellora::CanonicalTextForm::Quoted, "{\"json\":");
  if (!vellora::parse_json_events(text, quoted_writer, vellora::NumberValues::Exact)) std::abort();
  std::string quoted = "{\"json\":";
  vellora::append_json_string(quoted, canonical);
  if (quoted_writer.take() != quoted) std::abort();
  // The lesson checks read the same text alike, by the scan alone or with
  // numbers by kind only.
  vellora::LessonScan kinds;
  if (!vellora::scan_lesson_text(text, kinds) || facts_of(kinds) != facts_of(scan)) std::abort();
  auto reference = nlohmann::json::parse(text, nullptr, false);
  if (reference.is_discarded()) return 0;
  if (canonical != vellora::canonical_json_text(reference)) std::abort();
  return 0;
}
