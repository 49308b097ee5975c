// libFuzzer target: any bytes go through the presentation reader with small
// caps. It must answer slides, a preview or a failure text, never crash, and
// never hold more than the caps allow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/pptx/presentation_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vellora::PresentationReader reader({.max_entry_bytes = 1 << 20, .max_total_bytes = 4 << 20});
  auto parsed = reader.import_presentation_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  if (auto* slides = std::get_if<std::vector<vellora::ParsedSlide>>(&*parsed)) {
    for (const auto& s : *slides) {
      if (s.title.empty()) __builtin_trap();
    }
  }
  return 0;
}
