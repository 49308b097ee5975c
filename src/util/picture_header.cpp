#include "util/picture_header.h"

#include <cstdint>

#include "util/png_header.h"

namespace vellora {

namespace {

using H = PictureHeader;

std::uint32_t byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t u16be(std::string_view b, std::size_t at) { return byte_at(b, at) << 8 | byte_at(b, at + 1); }
std::uint32_t u16le(std::string_view b, std::size_t at) { return byte_at(b, at) | byte_at(b, at + 1) << 8; }
std::uint32_t u32le(std::string_view b, std::size_t at) { return u16le(b, at) | u16le(b, at + 2) << 16; }

// Whether the bytes begin with `signature`, as far as they go: all of it
// (Picture), a part cut short (CutShort), or something else.
H signature(std::string_view bytes, std::string_view signature) {
  if (bytes.size() >= signature.size()) return bytes.starts_with(signature) ? H::Picture : H::NotPicture;
  return signature.starts_with(bytes) ? H::CutShort : H::NotPicture;
}

H png(std::string_view bytes) {
  constexpr std::size_t kHeaderEnd = 24;  // the signature, then IHDR up to the height
  if (bytes.size() < kHeaderEnd) return H::CutShort;
  return png_declared_size(bytes) ? H::Picture : H::NotPicture;
}

H gif(std::string_view bytes) {
  // The version, then the logical screen's width and height.
  constexpr std::size_t kScreenEnd = 13;
  if (bytes.size() < 6) {
    bool begun = signature(bytes, "GIF87a") == H::CutShort || signature(bytes, "GIF89a") == H::CutShort;
    return begun ? H::CutShort : H::NotPicture;
  }
  if (bytes.substr(3, 3) != "87a" && bytes.substr(3, 3) != "89a") return H::NotPicture;
  if (bytes.size() < kScreenEnd) return H::CutShort;
  return u16le(bytes, 6) > 0 && u16le(bytes, 8) > 0 ? H::Picture : H::NotPicture;
}

H webp(std::string_view bytes) {
  // "RIFF", the file's size, "WEBP", then the first chunk's tag and size.
  constexpr std::size_t kChunkData = 20;
  if (bytes.size() < 12) return H::CutShort;
  if (bytes.substr(8, 4) != "WEBP") return H::NotPicture;
  if (bytes.size() < 16) return H::CutShort;
  auto tag = bytes.substr(12, 4);
  if (tag == "VP8 ") {
    // A key frame's tag, its start code, then 14-bit width and height.
    if (bytes.size() < kChunkData + 10) return H::CutShort;
    bool start = byte_at(bytes, 23) == 0x9D && byte_at(bytes, 24) == 0x01 && byte_at(bytes, 25) == 0x2A;
    bool sized = (u16le(bytes, 26) & 0x3FFF) > 0 && (u16le(bytes, 28) & 0x3FFF) > 0;
    return start && sized ? H::Picture : H::NotPicture;
  }
  if (tag == "VP8L") {
    // The lossless signature byte; the sizes that follow are stored less one.
    if (bytes.size() < kChunkData + 5) return H::CutShort;
    return byte_at(bytes, kChunkData) == 0x2F ? H::Picture : H::NotPicture;
  }
  if (tag == "VP8X") {
    // Flags, three reserved bytes, then the canvas's sizes, stored less one.
    if (bytes.size() < kChunkData + 10) return H::CutShort;
    return u32le(bytes, 16) >= 10 ? H::Picture : H::NotPicture;
  }
  return H::NotPicture;
}

bool is_frame_marker(std::uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The markers up to the first frame header, whose sizes must be real. Stray
// bytes between segments are passed over, as decoders do.
H jpeg(std::string_view bytes) {
  std::size_t at = 2;  // past the start-of-image marker
  for (;;) {
    while (at < bytes.size() && byte_at(bytes, at) != 0xFF) ++at;
    while (at < bytes.size() && byte_at(bytes, at) == 0xFF) ++at;
    if (at >= bytes.size()) return H::CutShort;
    std::uint32_t marker = byte_at(bytes, at++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    // The image's end, or its data, before any frame says its size.
    if (marker == 0xD9 || marker == 0xDA) return H::NotPicture;
    if (at + 2 > bytes.size()) return H::CutShort;
    std::size_t length = u16be(bytes, at);
    if (length < 2) return H::NotPicture;
    if (is_frame_marker(marker)) {
      // Precision, height, width, the number of components, then three
      // bytes for each.
      if (at + 8 > bytes.size()) return H::CutShort;
      std::uint32_t height = u16be(bytes, at + 3), width = u16be(bytes, at + 5), components = byte_at(bytes, at + 7);
      bool sound = height > 0 && width > 0 && components > 0 && length >= 8 + 3 * components;
      return sound ? H::Picture : H::NotPicture;
    }
    at += length;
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
