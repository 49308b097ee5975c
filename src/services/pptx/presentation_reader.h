// The presentation package reader: the bytes of a PPTX package (or of a
// Keynote package's preview) become slides with their text and pictures.
//
// Promises:
//  - a pure function of the bytes: no file, no lock, no shared state; the
//    package is read through libzip from memory and no entry is ever written
//    anywhere, so entry names cannot reach the file system;
//  - text is found by plain search with fixed markers, never by an XML
//    parser; only the five named entities are decoded;
//  - every entry is read in bounded steps: an entry larger than
//    `max_entry_bytes`, or one that would take the bytes read past
//    `max_total_bytes`, is never held whole; such a slide, relationship or
//    preview entry fails the read, such a media entry or thumbnail is passed
//    over, so a small archive cannot expand into gigabytes;
//  - failures are one Vietnamese text; the caller shows its own message.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellora {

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

struct PresentationLimits {
  std::uint64_t max_entry_bytes = 104'857'600;  // one entry, uncompressed
  std::uint64_t max_total_bytes = 536'870'912;  // every entry read, together
};

class PresentationReader {
 public:
  explicit PresentationReader(PresentationLimits limits = {}) : limits_(limits) {}

  std::expected<ParsedPresentation, std::string> import_presentation_file(std::string_view package) const;

 private:
  PresentationLimits limits_;
};

using RelationshipMap = std::map<std::uint64_t, std::string>;
using MediaMap = std::map<std::string, std::string, std::less<>>;

ParsedSlide convert_slide(std::uint64_t number, std::string_view xml, const RelationshipMap& rels,
                          const MediaMap& media);
std::vector<std::string> slide_xml_text(std::string_view xml);
std::vector<std::string> resolve_slide_rel_target(std::string_view rels_xml);
std::string_view media_mime_for_ext(std::string_view path);

}  // namespace vellora
