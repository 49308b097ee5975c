// Handwriting recognition: a picture of handwritten strokes in, its text out,
// read by the machine's own recogniser for Vietnamese. Nothing is stored and
// nothing leaves the machine.
//
// Promises:
//  - a picture is measured before the recogniser sees it: an empty one or one
//    over the configured byte cap is refused, and when Vietnamese cannot be
//    recognised here every picture is refused without being decoded;
//  - a recogniser failure never reaches the user as its own text: it becomes
//    E_LANG_UNAVAILABLE when it says the language is missing, else one
//    fixed E_INPUT;
//  - the result fields "windows-ocr" and "windows" and the fixed confidence
//    stay as the front end and saved documents know them, whatever engine
//    reads the picture.
// No lock of the application is taken; the engine is shared and allows
// overlapping calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "platform/ocr_engine.h"
#include "util/clock.h"

namespace vellora {

struct HwRecognizeResult {
  std::string text;
  std::vector<std::string> candidates;
  double confidence = 0.85;
  std::string engine = "windows-ocr";
  std::uint64_t latency_ms = 0;
};

struct HwCapabilities {
  std::string platform = "windows";
  std::string local_engine = "windows-ocr";
  bool supports_vietnamese_local = false;
  bool supports_top_candidates = false;
  bool supports_smart_script_native = false;
};

nlohmann::ordered_json hw_recognize_result_to_json(const HwRecognizeResult& result);
nlohmann::ordered_json hw_capabilities_to_json(const HwCapabilities& caps);

// The kept lines of the engine's answer (blank ones dropped, the others as
// they are) joined with line feeds, or the engine's failure text.
std::expected<std::string, std::string> recognize_handwriting(OcrEngine& engine, std::string_view image);

class HandwritingRecognizer {
 public:
  HandwritingRecognizer(std::shared_ptr<OcrEngine> engine, std::shared_ptr<Clock> clock, std::uint64_t max_image_bytes);

  // The formula flag travels with the picture and changes nothing.
  Result<HwRecognizeResult> hw_recognize_strokes(std::string_view image, bool formula) const;
  // The timed run: the result, or the engine's failure text.
  std::expected<HwRecognizeResult, std::string> hw_result_from_ocr(std::string_view image) const;
  bool ocr_vietnamese_supported() const { return engine_->vietnamese_supported(); }
  HwCapabilities ocr_capabilities() const;

 private:
  const std::shared_ptr<OcrEngine> engine_;
  const std::shared_ptr<Clock> clock_;
  const std::uint64_t max_image_bytes_;
};

}  // namespace vellora
