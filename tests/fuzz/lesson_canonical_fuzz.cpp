// libFuzzer target: the event reader and the canonical writer on any bytes.
// A text the reader accepts gives, through the lesson scan and the
// canonical writer together, the canonical text of a reference parse of
// the same text (when the reference accepts it too: it refuses a lone
// surrogate escape, which the reader keeps); written quoted, it is that
// text escaped as one JSON string after the lead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/document/canonical_json.h"
#include "services/document/lesson_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vellora::CanonicalJsonWriter writer(size);
  vellora::LessonScan scan;
  vellora::TeeSink tee(writer, scan);
  if (!vellora::parse_json_events(text, tee, vellora::NumberValues::Exact)) return 0;
  std::string canonical = writer.take();
  vellora::CanonicalJsonWriter quoted_writer(size, vellora::CanonicalTextForm::Quoted, "{\"json\":");
  if (!vellora::parse_json_events(text, quoted_writer, vellora::NumberValues::Exact)) std::abort();
  std::string quoted = "{\"json\":";
  vellora::append_json_string(quoted, canonical);
  if (quoted_writer.take() != quoted) std::abort();
  // The lesson checks read the same text alike with numbers by kind only.
  vellora::LessonScan kinds;
  if (!vellora::scan_lesson_text(text, kinds)) std::abort();
  auto reference = nlohmann::json::parse(text, nullptr, false);
  if (reference.is_discarded()) return 0;
  if (canonical != vellora::canonical_json_text(reference)) std::abort();
  return 0;
}
