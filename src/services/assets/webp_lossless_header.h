// What libwebp's lossless decoder holds for an image before its first pixel,
// read from the image's own bit stream: the transforms and their
// sub-images, the colour cache, and the entropy image that says how many
// groups of prefix codes the pixels are coded with. libwebp builds lookup
// tables for every group the entropy image names, 12 KB each and more: a
// file of a few hundred kilobytes naming tens of thousands of groups made
// it allocate most of a gigabyte, which no header field tells.
//
// Promises:
//  - the stream is read as libwebp 1.2.4 reads it, up to and including the
//    entropy image: every rule it holds the stream to there is held here
//    too, so a stream read here to its end is one libwebp reads that far,
//    and one that breaks here (nullopt) breaks there, before libwebp
//    allocates anything for the groups;
//  - the figures are upper bounds of what libwebp allocates for them;
//  - the read costs a pass over the sub-images (each at most a sixteenth of
//    the picture's pixels), and holds the entropy image's values only, four
//    bytes a pixel of it;
//  - no lock, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellora {

struct WebpLosslessHeader {
  // The width libwebp keeps each row of pixels at: a palette of 16 colours
  // or fewer packs 2, 4 or 8 pixels into one.
  std::uint64_t kept_width = 0;
  // The groups of prefix codes libwebp builds tables for.
  std::uint64_t prefix_groups = 0;
  // The bytes libwebp holds beside the pixels while it decodes them: the
  // transforms' data, the entropy image, the groups' tables and state, the
  // colour cache.
  std::uint64_t side_memory = 0;
  // What the stream names, as its encoder wrote it.
  int colour_cache_bits = 0;
  int entropy_bits = 0;     // the entropy image's precision; 0 without one
  int palette_colours = 0;  // 0 without a palette
  unsigned transforms = 0;  // a bit for each kind present: 1 << kind
};

// The stream of a lossless image of `width` × `height` from its bit at
// `first_bit` (past the chunk's header of five bytes, or an alpha chunk's
// compressed data from its start), or nothing when libwebp cannot read it
// that far.
std::optional<WebpLosslessHeader> read_webp_lossless_header(std::string_view stream, std::uint64_t first_bit,
                                                            std::uint32_t width, std::uint32_t height);

}  // namespace vellora
