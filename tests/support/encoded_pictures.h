// Pictures written by the formats' own encoders (libpng, libjpeg-turbo,
// giflib, libwebp) in memory, and the same pictures damaged in the ways
// that a header still reads over: the data a decoder cannot read whole.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include "support/pictures.h"

namespace vellora::test {

namespace detail {

inline std::string u32le(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A gradient of RGB pixels, row after row.
inline std::vector<unsigned char> gradient(std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = &rgb[(std::size_t{y} * width + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / width);
      p[1] = static_cast<unsigned char>(y * 255 / height);
      p[2] = static_cast<unsigned char>((x + y) * 7);
    }
  return rgb;
}

inline std::string zlib_of(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
           static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

}  // namespace detail

inline std::string encode_png(std::uint32_t width, std::uint32_t height, bool interlaced = false) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encoder");
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  auto rgb = detail::gradient(width, height);
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = &rgb[std::size_t{y} * width * 3];
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::string encode_jpeg(std::uint32_t width, std::uint32_t height, bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(std::size_t{width} * 3);
  while (c.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(x * 255 / width);
      row[3 * x + 1] = static_cast<unsigned char>(c.next_scanline * 255 / height);
      row[3 * x + 2] = static_cast<unsigned char>(x + c.next_scanline);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A GIF89a of `frames` frames, each the whole screen, each its own shade.
inline std::string encode_gif(int width, int height, int frames = 1, bool interlaced = false) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), n);
        return n;
      },
      &error);
  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = {static_cast<GifByteType>(i * 16), 0, static_cast<GifByteType>(255 - i)};
  ColorMapObject* map = GifMakeMapObject(16, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 4, 0, map);
  std::vector<GifPixelType> line(static_cast<std::size_t>(width));
  for (int f = 0; f < frames; ++f) {
    const GifByteType control[] = {0x04, 10, 0, 0};  // keep the frame, a tenth of a second
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y + f) % 16);
      EGifPutLine(gif, line.data(), width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

inline std::string encode_webp(int width, int height, bool lossless) {
  auto rgb = detail::gradient(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  std::uint8_t* data = nullptr;
  std::size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &data)
                              : WebPEncodeRGB(rgb.data(), width, height, width * 3, 80, &data);
  std::string out(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  return out;
}

// The chunks of a simple WebP file, tag and size included.
inline std::string webp_chunks(const std::string& webp) { return webp.substr(12); }

inline std::string webp_of_chunks(const std::string& chunks) {
  return "RIFF" + detail::u32le(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// An animated WebP of the frames given as image chunks, each `width` by
// `height`, on a canvas of that size.
inline std::string animated_webp(int width, int height, const std::vector<std::string>& frames) {
  auto u24 = [](std::uint32_t v) { return detail::u32le(v).substr(0, 3); };
  std::string chunks = "VP8X" + detail::u32le(10) + '\x02' + std::string(3, '\0') + u24(width - 1) + u24(height - 1);
  chunks += "ANIM" + detail::u32le(6) + std::string(6, '\0');
  for (const auto& frame : frames) {
    std::string header = u24(0) + u24(0) + u24(width - 1) + u24(height - 1) + u24(100) + '\0';
    std::string payload = header + frame;
    chunks += "ANMF" + detail::u32le(static_cast<std::uint32_t>(payload.size())) + payload;
    if (payload.size() & 1) chunks += '\0';
  }
  return webp_of_chunks(chunks);
}

struct PngChunk {
  std::string type, data;
};

inline std::vector<PngChunk> png_chunks(std::string_view png) {
  std::vector<PngChunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t length = static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
                           static_cast<unsigned char>(png[at + 1]) << 16 |
                           static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]);
    chunks.push_back({std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length))});
    at += 12 + length;
  }
  return chunks;
}

// The chunks as a PNG file, each with its right CRC.
inline std::string png_of_chunks(const std::vector<PngChunk>& chunks) {
  std::string out = "\x89PNG\r\n\x1a\n";
  for (const auto& c : chunks) out += detail::png_chunk(c.type, c.data);
  return out;
}

// The PNG with its image data replaced by one IDAT of `data`.
inline std::string png_with_idat(std::string_view png, const std::string& data) {
  std::vector<PngChunk> out;
  for (auto& c : png_chunks(png))
    if (c.type != "IDAT") out.push_back(std::move(c));
  out.insert(out.end() - 1, PngChunk{"IDAT", data});  // before IEND
  return png_of_chunks(out);
}

inline std::string png_idat(std::string_view png) {
  std::string data;
  for (const auto& c : png_chunks(png))
    if (c.type == "IDAT") data += c.data;
  return data;
}

// A progressive arithmetic-coded JPEG of `components` full-resolution
// components and tables of ones: one DC scan of them all, then AC scans of
// the first up to `scans` in all, none with any data. libjpeg reads it as a
// grey picture, at whatever size it names, and reads every scan over every
// block it covers.
inline std::string empty_progressive_jpeg(int side, int components, int scans = 1) {
  auto be16 = [](std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  std::string frame = '\x08' + be16(side) + be16(side) + static_cast<char>(components);
  std::string dc(1, static_cast<char>(components));
  for (int c = 1; c <= components; ++c) {
    frame += std::string{static_cast<char>(c), '\x11', '\0'};
    dc += std::string{static_cast<char>(c), '\0'};
  }
  dc += std::string(3, '\0');
  std::string jpeg = from_hex("ffd8ffdb0043") + '\0' + std::string(64, '\x01') + from_hex("ffca") +
                     be16(2 + frame.size()) + frame + from_hex("ffda") + be16(2 + dc.size()) + dc;
  for (int scan = 1; scan < scans; ++scan) jpeg += from_hex("ffda0008010100013f00");
  return jpeg + from_hex("ffd9");
}

// The bits of a lossless WebP image, least significant first, and its
// chunk around them.
class Vp8lBits {
 public:
  void put(std::uint32_t value, int bits) {
    held_ |= std::uint64_t{value} << count_;
    for (count_ += bits; count_ >= 8; count_ -= 8, held_ >>= 8) data_.push_back(static_cast<char>(held_ & 0xFF));
  }
  // A prefix code's code of `length` bits, its first bit first.
  void put_code(std::uint32_t code, int length) {
    for (int b = length - 1; b >= 0; --b) put(code >> b & 1, 1);
  }
  // A simple code of the one symbol given, which takes no bits to read.
  void one_symbol_code(std::uint32_t symbol) {
    put(1, 1);  // simple
    put(0, 1);  // of one symbol
    if (symbol < 2) {
      put(0, 1);  // of one bit
      put(symbol, 1);
    } else {
      put(1, 1);  // of eight bits
      put(symbol, 8);
    }
  }
  // A code of the first 256 symbols of an alphabet of `size`, each of 8
  // bits: its code lengths all 8, coded by a code of that one length.
  void byte_code(int size) {
    put(0, 1);  // normal
    put(8, 4);  // the code-length code's first 12 lengths, up to that of 8
    for (int i = 0; i < 11; ++i) put(0, 3);
    put(1, 3);  // length 8: the only one, read in no bits
    if (size == 256) {
      put(0, 1);  // every symbol's length
    } else {
      put(1, 1);  // the first symbols' only
      put(3, 3);  // in 8 bits
      put(256 - 2, 8);
    }
  }
  // The signature, the sizes, no alpha, version 0.
  void signature(std::uint32_t width, std::uint32_t height) {
    put(0x2f, 8);
    put(width - 1, 14);
    put(height - 1, 14);
    put(0, 4);
  }
  std::string chunk() {
    if (count_ > 0) put(0, 8 - count_);
    if (data_.size() % 2) data_.push_back('\0');
    return "VP8L" + detail::u32le(static_cast<std::uint32_t>(data_.size())) + data_;
  }

 private:
  std::string data_;
  std::uint64_t held_ = 0;
  int count_ = 0;
};

// A lossless WebP image chunk of `side` × `side` in a dozen bytes: a palette
// of one colour (or, without `palette`, no transform at all), and codes of
// one symbol each, which take no bits a pixel. libwebp still goes over every
// pixel of it, and keeps them all: packed eight to a word with the palette,
// four bytes each without.
inline std::string one_colour_vp8l_chunk(std::uint32_t side, bool palette = true) {
  Vp8lBits bits;
  auto one_symbol_codes = [&] {
    for (int code = 0; code < 5; ++code) bits.one_symbol_code(0);
  };
  bits.signature(side, side);
  if (palette) {
    bits.put(0b11'1, 3);  // a transform: colour indexing
    bits.put(0, 8);       // of one colour
    bits.put(0, 1);       // the palette: no colour cache
    one_symbol_codes();
  }
  bits.put(0, 1);  // no more transforms
  bits.put(0, 2);  // the picture: no colour cache, one set of codes
  one_symbol_codes();
  return bits.chunk();
}

// A lossless WebP image chunk of 1,024 × 1,024 whose entropy image (a pixel
// for each 4 × 4) names `groups` groups of codes, each pixel the next
// group, round. Each group's codes are of one symbol: a few bits each, and
// the picture's pixels take none. libwebp builds lookup tables for each
// group, 12 KB: 60,000 groups in 300 KB make 0.74 GB.
inline std::string many_groups_vp8l_chunk(std::uint32_t groups) {
  constexpr std::uint32_t kSide = 1024, kEntropyPixels = (kSide / 4) * (kSide / 4);
  Vp8lBits bits;
  bits.signature(kSide, kSide);
  bits.put(0, 1);  // no transform
  bits.put(0, 1);  // no colour cache
  bits.put(1, 1);  // an entropy image
  bits.put(0, 3);  // of a pixel for each 4 × 4
  // The entropy image: no colour cache; green and red (the group's index)
  // of eight bits each, blue, alpha and distance of one symbol.
  bits.put(0, 1);
  bits.byte_code(256 + 24);
  bits.byte_code(256);
  for (int code = 0; code < 3; ++code) bits.one_symbol_code(0);
  for (std::uint32_t at = 0; at < kEntropyPixels; ++at) {
    std::uint32_t group = at % groups;
    bits.put_code(group & 0xFF, 8);
    bits.put_code(group >> 8, 8);
  }
  for (std::uint32_t group = 0; group < groups; ++group)
    for (int code = 0; code < 5; ++code) bits.one_symbol_code(0);
  return bits.chunk();
}

// A lossless WebP image chunk of `side` × `side` whose predictor and
// cross-colour data and entropy image are at their finest, a pixel for each
// 4 × 4, each pixel of them four codes of eight bits; the picture's own
// pixels are of one group of one-symbol codes. What a reader of the header
// goes over is at its largest: three sixteenths of the picture.
inline std::string finest_side_images_vp8l_chunk(std::uint32_t side) {
  Vp8lBits bits;
  std::uint32_t noise = 7;
  auto side_image = [&](bool group_zero) {
    bits.put(0, 1);  // no colour cache
    bits.byte_code(256 + 24);
    for (int code = 0; code < 3; ++code) bits.byte_code(256);
    bits.one_symbol_code(0);
    const std::uint32_t pixels = ((side + 3) / 4) * ((side + 3) / 4);
    for (std::uint32_t at = 0; at < pixels; ++at)
      for (int channel = 0; channel < 4; ++channel) {
        noise = noise * 1103515245u + 12345u;
        // Green, then red: the entropy image's group, kept at 0.
        bits.put_code(group_zero && channel < 2 ? 0 : noise >> 24, 8);
      }
  };
  bits.signature(side, side);
  bits.put(0b00'1, 3);  // a transform: the predictor
  bits.put(0, 3);       // a pixel for each 4 × 4
  side_image(false);
  bits.put(0b01'1, 3);  // cross-colour
  bits.put(0, 3);
  side_image(false);
  bits.put(0, 1);  // no more transforms
  bits.put(0, 1);  // no colour cache
  bits.put(1, 1);  // an entropy image
  bits.put(0, 3);
  side_image(true);
  for (int code = 0; code < 5; ++code) bits.one_symbol_code(0);
  return bits.chunk();
}

// A PNG of 64 × 48 behind `count` compressed texts of 7 MB each: 8.6 MB for
// 1,200 of them, which libpng took 13 s to inflate.
inline std::string png_behind_texts(int count) {
  const std::string png = encode_png(64, 48);
  const PngChunk text{"iTXt", std::string("k\0\1\0\0\0", 6) + detail::zlib_of(std::string(7'000'000, '\0'))};
  auto chunks = png_chunks(png);
  chunks.insert(chunks.begin() + 1, static_cast<std::size_t>(count), text);
  return png_of_chunks(chunks);
}

struct NamedBytes {
  std::string name, bytes;
};

// Pictures whose headers read, over data that their decoders cannot read
// whole; no web engine draws them.
inline std::vector<NamedBytes> damaged_pictures() {
  const std::string png = encode_png(16, 16), jpeg = encode_jpeg(16, 16), gif = encode_gif(16, 16);
  const std::string idat = png_idat(png);
  // Rows of an 8-bit RGB 16 × 16 picture, the first with filter type 7.
  std::string rows;
  for (int y = 0; y < 16; ++y) rows += (y == 0 ? '\x07' : '\0') + std::string(48, '\x40');
  std::string wrong_crc = png;
  wrong_crc[png.find("IDAT") + 4 + idat.size()] ^= 0x01;
  auto ihdr = png_chunks(png).front();
  auto two_ihdrs = png_chunks(png);
  two_ihdrs.insert(two_ihdrs.begin() + 1, ihdr);
  // The frame marker's precision, then the marker itself.
  const std::size_t frame = jpeg.find(from_hex("ffc0"));
  std::string twelve_bit = jpeg, lossless = jpeg;
  twelve_bit[frame + 4] = 12;
  lossless[frame + 1] = '\xc3';
  // The GIF's image: its descriptor (ten bytes), then the LZW code size and
  // the data's sub-blocks.
  const std::size_t image = gif.find(',');
  const std::string gif_head = gif.substr(0, image + 10);
  const std::string lossless_chunk = webp_chunks(encode_webp(4, 4, true));
  const std::string lossy = encode_webp(16, 16, false);
  // A key frame's header alone: its tag (saying its first partition is
  // empty), start code and sizes.
  std::string lossy_header = lossy.substr(20, 10);
  lossy_header[0] = static_cast<char>(lossy_header[0] & 0x1F);
  lossy_header[1] = lossy_header[2] = '\0';
  return {
      {"idat rỗng.png", png_with_idat(png, "")},
      {"idat một byte.png", png_with_idat(png, idat.substr(0, 1))},
      {"zlib rỗng.png", png_with_idat(png, detail::zlib_of(""))},
      {"zlib cắt.png", png_with_idat(png, idat.substr(0, idat.size() / 2))},
      {"sai crc.png", wrong_crc},
      {"lọc 7.png", png_with_idat(png, detail::zlib_of(rows))},
      {"hai ihdr.png", png_of_chunks(two_ihdrs)},
      {"27 byte.jpg", from_hex("ffd8ffc0000b080001000101011100ffda0008010100003f00ffd9")},
      {"12 bit.jpg", twelve_bit},
      {"không mất.jpg", lossless},
      {"lzw rỗng.gif", gif_head + '\x04' + '\0' + ';'},
      {"lzw ngắn.gif", gif_head + '\x04' + '\x01' + '\x00' + '\0' + ';'},
      {"mã 12.gif", gif_head + '\x0c' + gif.substr(image + 11)},
      // The signature, 4 × 4 pixels, then one byte of data.
      {"vp8l một byte.webp", webp_of_chunks("VP8L" + detail::u32le(6) + from_hex("2f03c0000000"))},
      {"vp8 chỉ đầu.webp", webp_of_chunks("VP8 " + detail::u32le(10) + lossy_header)},
      {"khung rỗng.webp", animated_webp(4, 4, {""})},
  };
}

// Whole pictures of every kind a lesson takes, as their encoders write them.
inline std::vector<NamedBytes> encoded_pictures() {
  const std::string lossless = encode_webp(40, 30, true), lossy = encode_webp(40, 30, false);
  return {
      {"xen kẽ.png", encode_png(33, 17, true)},
      {"thường.png", encode_png(40, 30)},
      {"lũy tiến.jpg", encode_jpeg(40, 30, true)},
      {"thường.jpg", encode_jpeg(40, 30)},
      {"động.gif", encode_gif(40, 30, 3)},
      {"xen kẽ.gif", encode_gif(40, 30, 1, true)},
      {"không mất.webp", lossless},
      {"mất.webp", lossy},
      {"động.webp", animated_webp(40, 30, {webp_chunks(lossless), webp_chunks(lossy)})},
  };
}

}  // namespace vellora::test
