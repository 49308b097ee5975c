// The presentation package reader: a PPTX package (or a Keynote package's
// preview) becomes slides with their text and the pictures they show.
//
// Promises:
//  - no lock and no shared state; the package is read through libzip from
//    memory or from a file already open, and no entry is ever written
//    anywhere, so entry names cannot reach the file system;
//  - text is found by plain search with fixed markers, never by an XML
//    parser; only the five named entities are decoded;
//  - pictures are named by read() and read one at a time afterwards, so a
//    package is never held whole: its caller stores each picture and lets
//    it go before the next;
//  - every entry is read in bounded steps: an entry larger than
//    `max_entry_bytes`, or one that would take the bytes read past
//    `max_total_bytes`, is never held whole; such a slide, relationship or
//    preview entry fails the read, such a picture or thumbnail is passed
//    over, so a small archive cannot expand into gigabytes;
//  - failures are one Vietnamese text; the caller shows its own message.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/unique_fd.h"

namespace vellora {

struct PresentationLimits {
  std::uint64_t max_entry_bytes = 104'857'600;  // one entry, uncompressed
  std::uint64_t max_total_bytes = 536'870'912;  // every entry read, together
};

// A picture a slide shows: the package entry that holds it and its type.
struct SlidePicture {
  std::string entry;
  std::string_view mime;

  bool operator==(const SlidePicture&) const = default;
};

struct PackageSlide {
  std::uint64_t index = 0;
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<SlidePicture> pictures;  // in order, a picture named twice twice

  bool operator==(const PackageSlide&) const = default;
};

struct PackagePreviewPdf {
  std::string bytes;
};

using PackageContent = std::variant<std::vector<PackageSlide>, PackagePreviewPdf>;

// One open package. Move-only; the bytes it was opened over must outlive it.
class PresentationPackage {
 public:
  static std::expected<PresentationPackage, std::string> open(std::string_view bytes, PresentationLimits limits);
  // Takes the descriptor over, also when the open fails.
  static std::expected<PresentationPackage, std::string> open(UniqueFd file, PresentationLimits limits);

  PresentationPackage(PresentationPackage&&) noexcept;
  PresentationPackage& operator=(PresentationPackage&&) noexcept;
  ~PresentationPackage();

  // The slides with their text and the pictures they name (none of them read
  // yet), or the Keynote preview PDF.
  std::expected<PackageContent, std::string> read();
  // A picture that read() named; nothing when its entry cannot be read or is
  // over the caps, and the slide then goes without it. Of two entries of one
  // name, the later one that can be read counts.
  std::optional<std::string> picture_bytes(const SlidePicture& picture);

 private:
  struct State;
  explicit PresentationPackage(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The slides with every picture as a data address, "data:<mime>;base64,…",
// as the front end would hold them.
struct ParsedSlide {
  std::uint64_t index = 0;
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<std::string> images;  // "data:<mime>;base64,<payload>"

  bool operator==(const ParsedSlide&) const = default;
};

struct PreviewPdf {
  std::string base64;
};

using ParsedPresentation = std::variant<std::vector<ParsedSlide>, PreviewPdf>;

class PresentationReader {
 public:
  explicit PresentationReader(PresentationLimits limits = {}) : limits_(limits) {}

  std::expected<ParsedPresentation, std::string> import_presentation_file(std::string_view package) const;

 private:
  PresentationLimits limits_;
};

std::vector<std::string> slide_xml_text(std::string_view xml);
std::vector<std::string> resolve_slide_rel_target(std::string_view rels_xml);
std::string_view media_mime_for_ext(std::string_view path);

}  // namespace vellora
