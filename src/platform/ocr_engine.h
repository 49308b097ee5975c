// The machine's optical character recogniser, seen by the core.
//
// An engine answers with the text lines it found in an encoded picture
// (PNG, or another format its decoder reads), in reading order and as the
// recogniser gives them: a line may be blank or carry white space at either
// end. Failures are texts meant for the log of a developer, never for the
// user; the one a caller acts on is kOcrLangUnavailable. Engines are shared by
// every recognition and must allow overlapping calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The failure text of an engine that cannot read Vietnamese on this machine.
inline constexpr std::string_view kOcrLangUnavailable = "E_LANG_UNAVAILABLE:vi-VN";

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // Whether Vietnamese text can be recognised here; never fails.
  virtual bool vietnamese_supported() = 0;
  virtual std::expected<std::vector<std::string>, std::string> recognize_lines(std::string_view image) = 0;
};

struct TesseractOptions {
  // The folder holding "vie.traineddata"; nothing for the system's own.
  std::optional<std::filesystem::path> data_dir;
  // A picture declaring a larger size is refused before decoding. The front
  // end's pictures of strokes fit 2,200 by 1,500 pixels; nothing larger is
  // needed, and a larger one costs Tesseract hundreds of megabytes.
  std::uint32_t max_width = 2200;
  std::uint32_t max_height = 1500;
};

// Tesseract with its Vietnamese model, loaded on first use and kept for the
// life of the engine.
std::shared_ptr<OcrEngine> make_tesseract_ocr_engine(TesseractOptions options = {});

}  // namespace vellora
