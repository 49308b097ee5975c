#include "util/picture_header.h"

#include <algorithm>

#include "util/png_header.h"

namespace vellora {

namespace {

using H = PictureHeader;

std::uint32_t byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t u16be(std::string_view b, std::size_t at) { return byte_at(b, at) << 8 | byte_at(b, at + 1); }
std::uint32_t u16le(std::string_view b, std::size_t at) { return byte_at(b, at) | byte_at(b, at + 1) << 8; }
std::uint32_t u24le(std::string_view b, std::size_t at) { return u16le(b, at) | byte_at(b, at + 2) << 16; }
std::uint32_t u32le(std::string_view b, std::size_t at) { return u16le(b, at) | u16le(b, at + 2) << 16; }
std::uint32_t u32be(std::string_view b, std::size_t at) { return u16be(b, at) << 16 | u16be(b, at + 2); }

// The decoders' own bounds on a side: libpng's default user limit, and
// libjpeg's largest dimension. GIF and WebP sides are bounded by their
// formats' fields and the pixel limit.
constexpr std::uint64_t kMaxPngSide = 1'000'000, kMaxJpegSide = 65'500, kAnySide = kMaxPicturePixels;

bool drawable(std::uint64_t width, std::uint64_t height, std::uint64_t max_side = kAnySide) {
  return width > 0 && height > 0 && width <= max_side && height <= max_side && width * height <= kMaxPicturePixels;
}

// Whether the bytes begin with `signature`, as far as they go: all of it
// (Picture), a part cut short (CutShort), or something else.
H signature(std::string_view bytes, std::string_view signature) {
  if (bytes.size() >= signature.size()) return bytes.starts_with(signature) ? H::Picture : H::NotPicture;
  return signature.starts_with(bytes) ? H::CutShort : H::NotPicture;
}

// The bit depths each colour type allows.
bool png_depth_fits(std::uint32_t colour, std::uint32_t depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// The chunks from IHDR to IEND, each whole; a palette picture's PLTE comes
// before its data, and there is data.
H png(std::string_view bytes) {
  constexpr std::size_t kHeaderEnd = 24;  // the signature, then IHDR up to the height
  constexpr std::uint32_t kMaxChunk = 0x7FFF'FFFF;
  if (bytes.size() < kHeaderEnd) return H::CutShort;
  auto size = png_declared_size(bytes);
  if (!size || !drawable(size->width, size->height, kMaxPngSide)) return H::NotPicture;
  if (bytes.size() < kHeaderEnd + 5) return H::CutShort;
  std::uint32_t depth = byte_at(bytes, 24), colour = byte_at(bytes, 25);
  bool methods = byte_at(bytes, 26) == 0 && byte_at(bytes, 27) == 0 && byte_at(bytes, 28) <= 1;
  if (!png_depth_fits(colour, depth) || !methods) return H::NotPicture;
  bool palette = false, data = false;
  for (std::size_t at = 8;;) {
    if (bytes.size() < at + 8) return H::CutShort;
    std::uint32_t length = u32be(bytes, at);
    if (length > kMaxChunk) return H::NotPicture;
    auto type = bytes.substr(at + 4, 4);
    if (type == "IEND") return data ? H::Picture : H::NotPicture;
    if (type == "PLTE") palette = true;
    if (type == "IDAT") {
      if (colour == 3 && !palette) return H::NotPicture;
      data = true;
    }
    at += std::size_t{12} + length;  // length, type, data, CRC
  }
}

// Data sub-blocks, each led by its length, up to the empty one; `at` ends
// past it.
H gif_sub_blocks(std::string_view bytes, std::size_t& at) {
  for (;;) {
    if (at >= bytes.size()) return H::CutShort;
    std::size_t length = byte_at(bytes, at);
    at += 1 + length;
    if (length == 0) return H::Picture;
  }
}

std::size_t gif_colour_table(std::uint32_t flags) { return flags & 0x80 ? std::size_t{3} << ((flags & 7) + 1) : 0; }

// The screen, then extensions and images up to the trailer, with at least
// one image; every image fits a bitmap the board can draw. Some writers
// leave the trailer out: the bytes ending after a whole image draw alike.
H gif(std::string_view bytes) {
  constexpr std::size_t kScreenEnd = 13;  // the version, the screen's size, flags, background, aspect
  constexpr std::size_t kImageHeader = 10;
  if (bytes.size() < 6) {
    bool begun = signature(bytes, "GIF87a") == H::CutShort || signature(bytes, "GIF89a") == H::CutShort;
    return begun ? H::CutShort : H::NotPicture;
  }
  if (bytes.substr(3, 3) != "87a" && bytes.substr(3, 3) != "89a") return H::NotPicture;
  if (bytes.size() < kScreenEnd) return H::CutShort;
  std::uint64_t width = u16le(bytes, 6), height = u16le(bytes, 8);
  if (!drawable(width, height)) return H::NotPicture;
  bool image = false;
  for (std::size_t at = kScreenEnd + gif_colour_table(byte_at(bytes, 10));;) {
    if (at >= bytes.size()) return image ? H::Picture : H::CutShort;
    switch (byte_at(bytes, at)) {
      case 0x3B: return image ? H::Picture : H::NotPicture;
      case 0x21: {  // an extension: its label, then its sub-blocks
        at += 2;
        if (auto blocks = gif_sub_blocks(bytes, at); blocks != H::Picture) return blocks;
        break;
      }
      case 0x2C: {
        if (bytes.size() < at + kImageHeader) return H::CutShort;
        // A frame reaching past the screen makes the bitmap that large.
        std::uint64_t right = u16le(bytes, at + 1) + std::uint64_t{u16le(bytes, at + 5)};
        std::uint64_t bottom = u16le(bytes, at + 3) + std::uint64_t{u16le(bytes, at + 7)};
        if (!drawable(std::max(width, right), std::max(height, bottom))) return H::NotPicture;
        at += kImageHeader + gif_colour_table(byte_at(bytes, at + 9)) + 1;  // and the LZW code size
        if (auto blocks = gif_sub_blocks(bytes, at); blocks != H::Picture) return blocks;
        image = true;
        break;
      }
      default: return H::NotPicture;
    }
  }
}

// A lossy key frame: shown, of a known version, its start code, a size,
// and a first partition that fits the chunk.
bool webp_lossy(std::string_view frame) {
  constexpr std::size_t kFrameHeader = 10;
  if (frame.size() < kFrameHeader) return false;
  std::uint32_t tag = byte_at(frame, 0) | byte_at(frame, 1) << 8 | byte_at(frame, 2) << 16;
  bool key_shown = (tag & 1) == 0 && ((tag >> 1) & 7) <= 3 && ((tag >> 4) & 1) == 1;
  bool start = byte_at(frame, 3) == 0x9D && byte_at(frame, 4) == 0x01 && byte_at(frame, 5) == 0x2A;
  bool fits = (tag >> 5) <= frame.size() - kFrameHeader;
  return key_shown && start && fits && drawable(u16le(frame, 6) & 0x3FFF, u16le(frame, 8) & 0x3FFF);
}

// A lossless image: its signature byte, its sizes stored less one, version
// 0, and data after them.
bool webp_lossless(std::string_view image) {
  constexpr std::size_t kImageHeader = 5;
  if (image.size() <= kImageHeader || byte_at(image, 0) != 0x2F) return false;
  std::uint32_t bits = u32le(image, 1);
  return bits >> 29 == 0 && drawable((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
}

// "RIFF", the size of what follows, "WEBP", then chunks within that size,
// each whole, and the bytes that the size counts all there: an image chunk,
// or one VP8X and chunks among which an image or an animation frame. What
// follows a lone image chunk is not read.
H webp(std::string_view bytes) {
  constexpr std::size_t kChunks = 12, kChunkHeader = 8;
  constexpr std::uint32_t kMaxRiff = 0xFFFF'FFF6;
  if (bytes.size() < kChunks) return H::CutShort;
  if (bytes.substr(8, 4) != "WEBP") return H::NotPicture;
  std::uint32_t riff = u32le(bytes, 4);
  if (riff < 4 + kChunkHeader || riff > kMaxRiff) return H::NotPicture;
  std::size_t end = std::size_t{8} + riff;
  bool extended = false, image = false;
  for (std::size_t at = kChunks; at < end;) {
    if (end < at + kChunkHeader) return H::NotPicture;
    if (bytes.size() < at + kChunkHeader) return H::CutShort;
    auto tag = bytes.substr(at, 4);
    std::size_t data = at + kChunkHeader, length = u32le(bytes, at + 4);
    if (end < data + length) return H::NotPicture;
    if (bytes.size() < data + length) return H::CutShort;
    auto chunk = bytes.substr(data, length);
    bool first = at == kChunks;
    if (tag == "VP8 " || tag == "VP8L") {
      if (!(tag == "VP8 " ? webp_lossy(chunk) : webp_lossless(chunk))) return H::NotPicture;
      image = true;
    } else if (tag == "VP8X") {
      // Flags, three reserved bytes, then the canvas's sizes, stored less one.
      constexpr std::size_t kCanvasEnd = 10;
      if (!first || length < kCanvasEnd || !drawable(u24le(chunk, 4) + 1, u24le(chunk, 7) + 1)) return H::NotPicture;
      extended = true;
    } else if (first) {
      return H::NotPicture;
    } else if (tag == "ANMF") {
      image = true;
    }
    at = data + length + (length & 1);
    if (image && !extended) break;
  }
  if (bytes.size() < end) return H::CutShort;
  return image ? H::Picture : H::NotPicture;
}

bool is_frame_marker(std::uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_restart(std::uint32_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Past a scan's entropy-coded data, to the 0xFF of the marker that ends it;
// stuffed zeros and restart markers belong to the data.
bool jpeg_scan_data(std::string_view bytes, std::size_t& at) {
  for (;;) {
    at = bytes.find('\xFF', at);
    if (at == std::string_view::npos || at + 1 >= bytes.size()) return false;
    std::uint32_t next = byte_at(bytes, at + 1);
    if (next != 0 && !is_restart(next)) return true;
    at += 2;
  }
}

// The segments from the start of the image: a frame whose size is real,
// then a scan, then the end of the image. Stray bytes between segments are
// passed over, as decoders do.
H jpeg(std::string_view bytes) {
  bool frame = false, scanned = false;
  std::size_t at = 2;  // past the start-of-image marker
  for (;;) {
    while (at < bytes.size() && byte_at(bytes, at) != 0xFF) ++at;
    while (at < bytes.size() && byte_at(bytes, at) == 0xFF) ++at;
    if (at >= bytes.size()) return H::CutShort;
    std::uint32_t marker = byte_at(bytes, at++);
    if (marker == 0x01 || marker == 0xD8 || is_restart(marker)) continue;
    if (marker == 0xD9) return scanned ? H::Picture : H::NotPicture;
    // The image's data before any frame says its size.
    if (marker == 0xDA && !frame) return H::NotPicture;
    if (at + 2 > bytes.size()) return H::CutShort;
    std::size_t length = u16be(bytes, at);
    if (length < 2) return H::NotPicture;
    if (is_frame_marker(marker)) {
      // Precision, height, width, the number of components, then three
      // bytes for each.
      if (at + 8 > bytes.size()) return H::CutShort;
      std::uint32_t height = u16be(bytes, at + 3), width = u16be(bytes, at + 5), components = byte_at(bytes, at + 7);
      bool sound = drawable(width, height, kMaxJpegSide) && components > 0 && length >= 8 + 3 * components;
      if (!sound) return H::NotPicture;
      frame = true;
    }
    at += length;
    if (marker == 0xDA) {
      if (!jpeg_scan_data(bytes, at)) return H::CutShort;
      scanned = true;
    }
  }
}

}  // namespace

PictureHeader read_picture_header(std::string_view bytes) {
  if (bytes.empty()) return H::CutShort;
  switch (byte_at(bytes, 0)) {
    case 0x89: {
      auto sig = signature(bytes, "\x89PNG\r\n\x1a\n");
      return sig == H::Picture ? png(bytes) : sig;
    }
    case 0xFF: {
      auto sig = signature(bytes, "\xFF\xD8\xFF");
      return sig == H::Picture ? jpeg(bytes) : sig;
    }
    case 'G': {
      auto sig = signature(bytes, "GIF");
      return sig == H::Picture ? gif(bytes) : sig;
    }
    case 'R': {
      auto sig = signature(bytes, "RIFF");
      return sig == H::Picture ? webp(bytes) : sig;
    }
    default: return H::NotPicture;
  }
}

}  // namespace vellora
