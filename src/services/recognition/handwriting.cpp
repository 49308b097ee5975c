/*
 * Passes a picture to the OCR engine and shapes its lines into a result, a failure for the user,
 * or JSON. hw_recognize_strokes makes the checks and chooses the user's error; hw_result_from_ocr
 * does the timed run and still returns the engine's own failure text. The recogniser's members are
 * const after construction, so a call leaves nothing behind in it for the next.
 */
#include "services/recognition/handwriting.h"

#include <chrono>

#include "util/json_fields.h"
#include "util/text.h"

namespace vellora {

namespace {

// Shared by the check before recognition and by the engine's own report afterwards, so both give
// the same error with the same "lang" detail.
AppError lang_unavailable() {
  return with_detail_str(AppError{ErrorCode::LangUnavailable,
                                  "Máy chưa có dữ liệu nhận dạng chữ Tiếng Việt. Hãy cài gói tesseract-ocr-vie "
                                  "(ví dụ: sudo apt install tesseract-ocr-vie) rồi thử lại; nét viết gốc vẫn được giữ.",
                                  false,
                                  {}},
                         "lang", "vi-VN");
}

}  // namespace

// Keys are spelled out apart from the members, latency_ms going out as "latencyMs", so renaming a
// member need not change the JSON.
nlohmann::ordered_json hw_recognize_result_to_json(const HwRecognizeResult& result) {
  static constexpr auto fields = json_fields(
      json_field("text", &HwRecognizeResult::text), json_field("candidates", &HwRecognizeResult::candidates),
      json_field("confidence", &HwRecognizeResult::confidence), json_field("engine", &HwRecognizeResult::engine),
      json_field("latencyMs", &HwRecognizeResult::latency_ms));
  return write_json_fields(result, fields);
}

nlohmann::ordered_json hw_capabilities_to_json(const HwCapabilities& caps) {
  static constexpr auto fields = json_fields(
      json_field("platform", &HwCapabilities::platform), json_field("localEngine", &HwCapabilities::local_engine),
      json_field("supportsVietnameseLocal", &HwCapabilities::supports_vietnamese_local),
      json_field("supportsTopCandidates", &HwCapabilities::supports_top_candidates),
      json_field("supportsSmartScriptNative", &HwCapabilities::supports_smart_script_native));
  return write_json_fields(caps, fields);
}

std::expected<std::string, std::string> recognize_handwriting(OcrEngine& engine, std::string_view image) {
  auto lines = engine.recognize_lines(image);
  if (!lines) return std::unexpected(std::move(lines.error()));
  std::string joined;
  bool first = true;
  for (const auto& line : *lines) {
    // Trimming serves only this test; a kept line goes in with its own spaces.
    if (trim_white_space(line).empty()) continue;
    if (!first) joined += '\n';
    joined += line;
    first = false;
  }
  return joined;
}

HandwritingRecognizer::HandwritingRecognizer(std::shared_ptr<OcrEngine> engine, std::shared_ptr<Clock> clock,
                                             std::uint64_t max_image_bytes)
    : engine_(std::move(engine)), clock_(std::move(clock)), max_image_bytes_(max_image_bytes) {}

Result<HwRecognizeResult> HandwritingRecognizer::hw_recognize_strokes(std::string_view image, bool formula) const {
  (void)formula;
  if (image.empty()) return fail(AppError{ErrorCode::Input, "Ảnh nét viết trống", false, {}});
  if (image.size() > max_image_bytes_) return fail(AppError{ErrorCode::TooLarge, "Ảnh nét viết quá lớn", false, {}});
  if (!ocr_vietnamese_supported()) return fail(lang_unavailable());
  auto result = hw_result_from_ocr(image);
  if (result) return std::move(*result);
  // The failure text itself is only for telling the two cases apart.
  if (result.error().find("E_LANG_UNAVAILABLE") != std::string::npos) return fail(lang_unavailable());
  return fail(AppError{ErrorCode::Input, "Không nhận dạng được ảnh nét viết", false, {}});
}

std::expected<HwRecognizeResult, std::string> HandwritingRecognizer::hw_result_from_ocr(std::string_view image) const {
  // A monotonic clock, so setting the system time during a run does not distort the latency.
  auto started = clock_->monotonic();
  auto joined = recognize_handwriting(*engine_, image);
  if (!joined) return std::unexpected(std::move(joined.error()));
  HwRecognizeResult result;
  // Trims the ends of the whole text, not each line: "  Xin" and "chào " become "Xin", a line feed
  // and "chào".
  result.text = std::string(trim_white_space(*joined));
  // A picture without readable text is still a success, with empty text and no candidates.
  if (!result.text.empty()) result.candidates.push_back(result.text);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic() - started).count();
  // Clamped before the cast, since a negative count such as -1 would turn into a huge unsigned
  // number.
  result.latency_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
  return result;
}

HwCapabilities HandwritingRecognizer::ocr_capabilities() const {
  HwCapabilities caps;
  // The engine is asked for this one value; the other fields keep their defaults.
  caps.supports_vietnamese_local = ocr_vietnamese_supported();
  return caps;
}

}  // namespace vellora
