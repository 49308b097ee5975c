#include "services/assets/picture_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it (<cstdio>).
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

// libjpeg's message codes, which need its main header first.
#include <jerror.h>

#include "services/assets/webp_lossless_header.h"
#include "util/png_header.h"
#include "util/zlib_inflate.h"

namespace vellora {

namespace {

using R = PictureRead;

std::uint32_t byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t u16le(std::string_view b, std::size_t at) { return byte_at(b, at) | byte_at(b, at + 1) << 8; }
std::uint32_t u32le(std::string_view b, std::size_t at) { return u16le(b, at) | u16le(b, at + 2) << 16; }

// The decoders' own bounds on a side: libpng's default user limit, and
// libjpeg's largest dimension. GIF and WebP sides are bounded by their
// formats' fields and the pixel limit.
constexpr std::uint64_t kMaxPngSide = 1'000'000, kMaxJpegSide = 65'500, kAnySide = kMaxPicturePixels;

// What a read holds when its header tells nothing, or next to nothing: the
// decoder's own state and tables, a few rows.
constexpr std::uint64_t kLeastReadMemory = 1 << 20;

// What libjpeg may allocate for one picture. A progressive JPEG (or one
// of a scan per component) keeps two bytes of coefficients per pixel of each
// component until its last scan, and a JPEG may have up to ten components: a
// header of a hundred bytes could ask for gigabytes, and arithmetic-coded
// scans with no data at all decode as a grey picture and fill them. A 48 MP
// photograph of full-resolution colour needs 288 MB (three components of
// 8,000 × 6,000), a phone's 4:2:0 picture half that; a colour one at the
// pixel limit would hold 1.5 GB, and is refused unread. A JPEG of one scan
// over all its components holds no more than a few rows.
constexpr long kMaxJpegMemory = static_cast<long>(kMaxPictureReadMemory);

// The most scans a JPEG may have. Each scan goes over every block of the
// components it names, and one costs next to nothing to write (a run of
// end-of-block codes, or arithmetic-coded data that is not there): a file
// of a few kilobytes would keep the decoder busy for minutes. Encoders
// write a dozen or so (libjpeg's progression writes ten for a colour
// picture); libjpeg-turbo's own guard against such files is a limit of
// this kind (djpeg -maxscans).
constexpr int kMaxJpegScans = 100;

// The most blocks of 8 × 8 that the scans of a JPEG may go over, all scans
// together: the decoder's work, whatever the file's length. A hundred scans
// that carry no data, over all that the memory limit holds, would still
// cost a minute. A colour picture at the pixel limit in one scan goes over
// 12.6 million; a progressive 48 MP photograph, whose scans go over each
// block four to six times, about 10 million. Five times the first leaves
// room for any encoder's progression and bounds the rest to seconds.
constexpr std::uint64_t kMaxJpegBlockReads = 5 * (3 * kMaxPicturePixels / 64);

bool drawable(std::uint64_t width, std::uint64_t height, std::uint64_t max_side = kAnySide) {
  return width > 0 && height > 0 && width <= max_side && height <= max_side && width * height <= kMaxPicturePixels;
}

// Whether the bytes begin with `signature`, as far as they go: all of it
// (Picture), a part cut short (CutShort), or something else.
R signature(std::string_view bytes, std::string_view signature) {
  if (bytes.size() >= signature.size()) return bytes.starts_with(signature) ? R::Picture : R::NotPicture;
  return signature.starts_with(bytes) ? R::CutShort : R::NotPicture;
}

// The bytes a decoder reads, in order; asked for more than there is, it
// notes that the picture was cut short rather than broken.
struct Source {
  std::string_view bytes;
  std::size_t at = 0;
  bool ran_out = false;

  std::size_t take(void* out, std::size_t n) {
    std::size_t have = std::min(n, bytes.size() - at);
    if (have < n) ran_out = true;
    std::memcpy(out, bytes.data() + at, have);
    at += have;
    return have;
  }
  R failed() const { return ran_out ? R::CutShort : R::NotPicture; }
};

// ---- PNG ----------------------------------------------------------------

std::uint32_t u32be(std::string_view b, std::size_t at) {
  return byte_at(b, at) << 24 | byte_at(b, at + 1) << 16 | byte_at(b, at + 2) << 8 | byte_at(b, at + 3);
}

struct PngRead {
  Source source;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

// libpng's own handler prints and returns into its default, which aborts
// when the jump is not set; this one only jumps back.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

void png_take(png_structp png, png_bytep out, png_size_t n) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (read->source.take(out, n) < n) png_error(png, "cut short");
}

// libpng's checks of the chunks up to the image data: the header, the
// palette the colour type needs, their order and CRCs.
bool png_header(PngRead& read) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_read_fn(read.png, &read, png_take);
  png_set_user_limits(read.png, kMaxPngSide, kMaxPngSide);
  // Text, profiles, Exif and every other ancillary chunk but the
  // transparency are stepped over, their CRCs the only work: the rows do not
  // depend on them, and a file of a thousand compressed texts made libpng
  // inflate each of them, seconds of work for a picture of a few pixels.
  png_set_keep_unknown_chunks(read.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(read.png, read.info);
  return true;
}

// The rows of each pass: how many, and the bytes of each after its filter
// byte. An image not interlaced is one pass.
struct PngPass {
  std::uint64_t rows = 0, row_bytes = 0;
};

std::vector<PngPass> png_passes(const PngRead& read) {
  std::uint64_t width = png_get_image_width(read.png, read.info), height = png_get_image_height(read.png, read.info);
  std::uint64_t bits = std::uint64_t{png_get_channels(read.png, read.info)} * png_get_bit_depth(read.png, read.info);
  auto row_bytes = [&](std::uint64_t pixels) { return (pixels * bits + 7) / 8; };
  if (png_get_interlace_type(read.png, read.info) == PNG_INTERLACE_NONE) return {{height, row_bytes(width)}};
  // Adam7: where each pass starts, and its steps across and down.
  constexpr std::uint64_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
  constexpr std::uint64_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
  std::vector<PngPass> passes;
  for (int p = 0; p < 7; ++p) {
    std::uint64_t across = width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
    std::uint64_t down = height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
    if (across > 0 && down > 0) passes.push_back({down, row_bytes(across)});
  }
  return passes;
}

// The image data inflated up to the last byte of the last row, each row's
// filter one the format has; the rows themselves are not kept, nor
// unfiltered (any bytes are pixels). Once the rows have all come, the zlib
// stream's end and checksum are not asked for: the page draws such rows.
// The image data's chunks are read whole, their CRCs checked, as they are
// needed. The stream is inflated by our own streaming inflater, which takes
// what zlib takes: zlib copies a long run of one repeated byte a few bytes
// at a time, and 2 GiB of such rows (a 16-bit picture at the pixel limit,
// a file of 2 MB) cost it seconds.
struct PngRows {
  R verdict = R::NotPicture;
  std::size_t next_chunk = 0;  // the first chunk not read
};

// The next image data chunk at `at`, whole and of a right CRC, its data as
// the inflater's input; where the bytes end first, cut short.
R png_next_data(std::string_view bytes, std::size_t& at, std::string_view& data) {
  if (at + 8 > bytes.size()) return R::CutShort;
  std::uint64_t length = u32be(bytes, at);
  // Any other chunk: the image data has ended before the rows.
  if (bytes.substr(at + 4, 4) != "IDAT" || length > 0x7FFF'FFFF) return R::NotPicture;
  if (at + 12 + length > bytes.size()) return R::CutShort;
  const auto* typed = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
  if (crc32(0, typed, static_cast<uInt>(4 + length)) != u32be(bytes, at + 8 + static_cast<std::size_t>(length)))
    return R::NotPicture;
  data = bytes.substr(at + 8, static_cast<std::size_t>(length));
  at += static_cast<std::size_t>(12 + length);
  return R::Picture;
}

PngRows png_rows(std::string_view bytes, std::size_t first_data, const std::vector<PngPass>& passes) {
  std::size_t pass = 0, at = first_data;
  std::uint64_t rows_left = passes.front().rows, row_left = 0;  // row_left: bytes of the row still to come
  auto done = [&] { return row_left == 0 && rows_left == 0 && pass + 1 == passes.size(); };
  R input_end = R::CutShort, rows = R::Picture;
  auto input = [&](std::span<const unsigned char>& piece) {
    std::string_view data;
    input_end = png_next_data(bytes, at, data);
    piece = {reinterpret_cast<const unsigned char*>(data.data()), data.size()};
    return input_end == R::Picture;
  };
  auto output = [&](std::span<const unsigned char> out) {
    for (std::size_t i = 0; i < out.size() && !done();) {
      if (row_left > 0) {
        std::uint64_t skip = std::min<std::uint64_t>(row_left, out.size() - i);
        i += static_cast<std::size_t>(skip);
        row_left -= skip;
        continue;
      }
      if (rows_left == 0) rows_left = passes[++pass].rows;
      constexpr unsigned char kFilters = 5;  // none, sub, up, average, Paeth
      if (out[i++] >= kFilters) {
        rows = R::NotPicture;
        return false;
      }
      row_left = passes[pass].row_bytes;
      --rows_left;
    }
    return !done();
  };
  switch (inflate_zlib_stream(input, output)) {
    case InflateEnd::Stopped: return {rows, at};
    case InflateEnd::InputEnded: return {input_end, at};
    default: return {R::NotPicture, at};  // ended early, or broken
  }
}

// The image data's chunks after the rows, from `at`, as the page's decoder
// needs them: each whole and of a right CRC, and then the next chunk's
// length and type, by which the decoder knows the image data has ended.
// Without them it draws nothing; with them, what follows is not looked at.
R png_image_data_end(std::string_view bytes, std::size_t at) {
  for (;;) {
    if (at + 8 > bytes.size()) return R::CutShort;
    if (bytes.substr(at + 4, 4) != "IDAT") return R::Picture;
    std::string_view unused;
    if (auto data = png_next_data(bytes, at, unused); data != R::Picture) return data;
  }
}

// What the chunks before the image data say that libpng does not check.
//  - One of them running past the end of the bytes: libpng reads such a
//    chunk (a text, a profile, Exif) into a buffer of the length its header
//    declares before it reads a byte of it, and a file of a hundred bytes
//    declaring a chunk of 2 GiB would have it ask for that much. The rows
//    cannot have come. Image data libpng reads a piece at a time.
//  - An animation whose first frame (an fcTL before the image data) is not
//    the whole picture: the web engines draw nothing of it.
R png_chunks_before_data(std::string_view bytes) {
  constexpr std::size_t kFrameControl = 26;  // sequence, size, offset, delay, disposal, blending
  bool animated = false;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    std::uint64_t length = u32be(bytes, at);
    std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IDAT" || type == "IEND") return R::Picture;
    std::uint64_t end = at + 12 + length;
    if (end > bytes.size()) return R::CutShort;
    if (type == "acTL") animated = true;
    if (type == "fcTL" && animated) {
      bool whole = length == kFrameControl && u32be(bytes, at + 12) == u32be(bytes, 16) &&
                   u32be(bytes, at + 16) == u32be(bytes, 20) && u32be(bytes, at + 20) == 0 &&
                   u32be(bytes, at + 24) == 0;
      if (!whole) return R::NotPicture;
      animated = false;  // the first frame's control, and only it, is judged
    }
    at = static_cast<std::size_t>(end);
  }
  return R::Picture;
}

R png(std::string_view bytes) {
  // The size first, so that a huge header costs nothing.
  constexpr std::size_t kSizeEnd = 24;  // the signature, then IHDR up to the height
  if (bytes.size() < kSizeEnd) return R::CutShort;
  auto size = png_declared_size(bytes);
  if (!size || !drawable(size->width, size->height, kMaxPngSide)) return R::NotPicture;
  if (auto before = png_chunks_before_data(bytes); before != R::Picture) return before;
  PngRead read{Source{bytes}};
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (!read.png) return R::NotPicture;
  read.info = png_create_info_struct(read.png);
  if (!read.info) return R::NotPicture;
  if (!png_header(read)) return read.source.failed();
  // libpng has read the first image data chunk's length and type.
  const std::size_t first_data = read.source.at - 8;
  auto rows = png_rows(bytes, first_data, png_passes(read));
  return rows.verdict == R::Picture ? png_image_data_end(bytes, rows.next_chunk) : rows.verdict;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegRead {
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  bool ran_out = false;
  bool over_memory = false;
  // The scan last counted, and the blocks of all scans so far.
  int scan_counted = 0;
  std::uint64_t block_reads = 0;
  jpeg_progress_mgr progress{};
  jpeg_decompress_struct decoder{};
  ~JpegRead() { jpeg_destroy_decompress(&decoder); }
};

// libjpeg's default ends the process; this one jumps back.
[[noreturn]] void jpeg_quiet_error(j_common_ptr decoder) {
  auto* read = reinterpret_cast<JpegRead*>(decoder->err);
  std::longjmp(read->jump, 1);
}

// The data ending before the picture does is the one warning that ends the
// read: the page does not draw a JPEG cut short. Damaged data that is there
// (codes no table has, a marker inside a scan, stray bytes) it draws, grey
// where the damage is, and so libjpeg-turbo reads on.
void jpeg_quiet_message(j_common_ptr decoder, int level) {
  if (level >= 0) return;  // trace messages
  auto* read = reinterpret_cast<JpegRead*>(decoder->err);
  if (decoder->err->msg_code != JWRN_JPEG_EOF) return;
  read->ran_out = true;
  std::longjmp(read->jump, 1);
}

void jpeg_quiet_output(j_common_ptr) {}

// Called before each step of reading the scans, a new scan's first among
// them: a scan past the limits is refused before it is read.
void jpeg_count_scans(j_common_ptr common) {
  auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
  auto* read = reinterpret_cast<JpegRead*>(common->err);
  if (decoder->input_scan_number == read->scan_counted) return;
  read->scan_counted = decoder->input_scan_number;
  for (int c = 0; c < decoder->comps_in_scan; ++c) {
    const jpeg_component_info* component = decoder->cur_comp_info[c];
    read->block_reads += std::uint64_t{component->width_in_blocks} * component->height_in_blocks;
  }
  if (read->scan_counted > kMaxJpegScans || read->block_reads > kMaxJpegBlockReads) std::longjmp(read->jump, 1);
}

// What libjpeg will hold for the picture whose header it has read: every
// coefficient of every component when the picture comes in more than one
// scan (each block 64 coefficients of two bytes), else a row of blocks of
// each component, counted here as if unscaled.
std::uint64_t jpeg_memory(const jpeg_decompress_struct& d) {
  bool whole = d.progressive_mode || d.comps_in_scan < d.num_components;
  std::uint64_t total = kLeastReadMemory;
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& component = d.comp_info[c];
    auto round_up = [](std::uint64_t n, std::uint64_t to) { return to ? (n + to - 1) / to * to : n; };
    std::uint64_t across = round_up(component.width_in_blocks, component.h_samp_factor);
    std::uint64_t down = whole ? round_up(component.height_in_blocks, component.v_samp_factor)
                               : 2 * std::uint64_t(component.v_samp_factor);
    total += across * down * sizeof(JBLOCK);
  }
  return total;
}

void jpeg_start(JpegRead& read, std::string_view bytes) {
  jpeg_decompress_struct& d = read.decoder;
  read.decoder.err = jpeg_std_error(&read.errors);
  read.errors.error_exit = jpeg_quiet_error;
  read.errors.emit_message = jpeg_quiet_message;
  read.errors.output_message = jpeg_quiet_output;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  // Past it, libjpeg asks for a backing store that it does not have, and
  // fails before it allocates the picture's buffers.
  d.mem->max_memory_to_use = kMaxJpegMemory;
}

// Every scan's data decoded, through to the end of the image. Scaled to an
// eighth, the decoder still reads every coefficient, but keeps rows an
// eighth as long and spends next to nothing turning them into pixels.
bool jpeg_rows(JpegRead& read, std::string_view bytes, std::vector<JSAMPLE>& row) {
  jpeg_decompress_struct& d = read.decoder;
  if (setjmp(read.jump)) return false;
  jpeg_start(read, bytes);
  read.progress.progress_monitor = jpeg_count_scans;
  d.progress = &read.progress;
  jpeg_read_header(&d, TRUE);
  if (!drawable(d.image_width, d.image_height, kMaxJpegSide)) return false;
  if (jpeg_memory(d) > kMaxPictureReadMemory) {
    read.over_memory = true;
    return false;
  }
  d.scale_num = 1;
  d.scale_denom = 8;
  d.do_fancy_upsampling = FALSE;
  d.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&d);
  row.resize(std::size_t{d.output_width} * d.output_components);
  JSAMPROW rows[] = {row.data()};
  while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, rows, 1);
  jpeg_finish_decompress(&d);
  return true;
}

R jpeg(std::string_view bytes) {
  auto read = std::make_unique<JpegRead>();
  std::vector<JSAMPLE> row;
  if (jpeg_rows(*read, bytes, row)) return R::Picture;
  if (read->over_memory) return R::OverMemoryLimit;
  return read->ran_out ? R::CutShort : R::NotPicture;
}

bool jpeg_header(JpegRead& read, std::string_view bytes) {
  if (setjmp(read.jump)) return false;
  jpeg_start(read, bytes);
  jpeg_read_header(&read.decoder, TRUE);
  return true;
}

std::uint64_t jpeg_memory(std::string_view bytes) {
  auto read = std::make_unique<JpegRead>();
  return jpeg_header(*read, bytes) ? jpeg_memory(read->decoder) : kLeastReadMemory;
}

// ---- GIF ----------------------------------------------------------------

int gif_take(GifFileType* gif, GifByteType* out, int n) {
  return static_cast<int>(static_cast<Source*>(gif->UserData)->take(out, static_cast<std::size_t>(n)));
}

struct GifClose {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// The screen, then extensions up to the first image, whose every row
// decodes and whose data runs whole to its end.
R gif(std::string_view bytes) {
  constexpr std::size_t kScreenEnd = 13;  // the version, the screen's size, flags, background, aspect
  if (bytes.size() < 6) {
    bool begun = signature(bytes, "GIF87a") == R::CutShort || signature(bytes, "GIF89a") == R::CutShort;
    return begun ? R::CutShort : R::NotPicture;
  }
  if (bytes.substr(3, 3) != "87a" && bytes.substr(3, 3) != "89a") return R::NotPicture;
  if (bytes.size() < kScreenEnd) return R::CutShort;
  // A screen of no size takes the size of what is drawn on it.
  std::uint64_t width = u16le(bytes, 6), height = u16le(bytes, 8);
  if (width * height > kMaxPicturePixels) return R::NotPicture;
  Source source{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, gif_take, &error));
  if (!gif) return source.failed();
  for (;;) {
    GifRecordType record{};
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return source.failed();
    switch (record) {
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return source.failed();
        while (block)
          if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return source.failed();
        break;
      }
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return source.failed();
        const GifImageDesc& frame = gif->Image;
        // A frame reaching past the screen makes the bitmap that large.
        std::uint64_t right = std::uint64_t(frame.Left) + frame.Width, bottom = std::uint64_t(frame.Top) + frame.Height;
        if (!drawable(frame.Width, frame.Height) || !drawable(std::max(width, right), std::max(height, bottom)))
          return R::NotPicture;
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
        for (int y = 0; y < frame.Height; ++y)
          if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return source.failed();
        return R::Picture;
      }
      case TERMINATE_RECORD_TYPE: return R::NotPicture;
      default: return R::NotPicture;
    }
  }
}

// ---- WebP ---------------------------------------------------------------

struct DemuxDelete {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// The data of the last alpha chunk before a frame's image chunk, as libwebp
// takes it: the chunk's payload, however long the chunk says it is.
std::string_view webp_alpha_data(std::string_view fragment) {
  std::string_view alpha;
  for (std::size_t at = 0; at + 8 <= fragment.size();) {
    std::string_view tag = fragment.substr(at, 4);
    std::uint64_t size = u32le(fragment, at + 4);
    if (tag == "VP8 " || tag == "VP8L") break;
    if (tag == "ALPH") alpha = fragment.substr(at + 8, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(8 + size + (size & 1));
  }
  return alpha;
}

// What libwebp holds to decode a frame, or nothing for a lossless stream (an
// image's, or a lossy image's transparency) that breaks before its pixels,
// where libwebp stops too. A lossless frame is kept whole, four bytes a
// pixel (fewer with a palette of 16 colours or fewer), whatever its file's
// length: its codes may copy from any pixel before. Beside the pixels it
// keeps the transforms' data, and lookup tables for every group of codes
// that its entropy image names, 12 KB a group and more: the file's bytes
// bound neither. A lossy frame is decoded a few rows of macroblocks at a
// time, but its transparency is kept whole, a byte a pixel, and another four
// while a lossless-coded transparency is decoded, with its tables beside.
std::optional<std::uint64_t> webp_frame_memory(const WebPIterator& frame) {
  std::string_view fragment(reinterpret_cast<const char*>(frame.fragment.bytes), frame.fragment.size);
  std::uint64_t width = static_cast<std::uint64_t>(std::max(frame.width, 0));
  std::uint64_t height = static_cast<std::uint64_t>(std::max(frame.height, 0));
  constexpr std::uint64_t kCacheRows = 17;
  if (fragment.starts_with("VP8L")) {
    // libwebp reads the chunk's data to the end of what it is given, past
    // the chunk's header and the image's signature, sizes and version.
    constexpr std::uint64_t kFirstBit = 8 * 5;
    auto header = read_webp_lossless_header(fragment.substr(8), kFirstBit, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height));
    if (!header) return std::nullopt;
    return kLeastReadMemory + 4 * (header->kept_width * height + width * kCacheRows) + header->side_memory;
  }
  constexpr std::uint64_t kPerColumn = 256;  // the macroblock rows' caches and state, per column of pixels
  std::uint64_t memory = kLeastReadMemory + kPerColumn * width + (frame.has_alpha ? 5 * width * height : 0);
  std::string_view alpha = webp_alpha_data(fragment);
  constexpr unsigned kLosslessAlpha = 1;  // the compression, in the first byte's lowest two bits
  if (alpha.size() > 1 && (byte_at(alpha, 0) & 3) == kLosslessAlpha && memory <= kMaxPictureReadMemory) {
    auto header = read_webp_lossless_header(alpha.substr(1), 0, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height));
    if (!header) return std::nullopt;
    memory += header->side_memory;
  }
  return memory;
}

// A whole file, judged by its first frame as a GIF is: the web engines
// draw an animation from its first frame on, and play what of the rest
// decodes. Every frame costs a pass over the canvas, and one of a few dozen
// bytes can fill 16,383 × 16,383: reading them all made the cost of a file
// of a few hundred bytes grow without bound. Cut to its last pixel, the
// decoder still reads all of the frame's data, every row up to that
// pixel's, but keeps no bitmap of it and turns no other pixel into colour.
R webp(std::string_view bytes) {
  constexpr std::size_t kChunks = 12;  // "RIFF", its size, "WEBP"
  if (bytes.size() < kChunks) return R::CutShort;
  if (bytes.substr(8, 4) != "WEBP") return R::NotPicture;
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPDemuxState state{};
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&data, &state));
  if (state == WEBP_DEMUX_PARSE_ERROR) return R::NotPicture;
  // Short of its end, the demuxer waits for more; once the RIFF size's
  // bytes are all there, more will not come.
  if (!demux || state != WEBP_DEMUX_DONE)
    return bytes.size() >= 8 + std::size_t{u32le(bytes, 4)} ? R::NotPicture : R::CutShort;
  if (!drawable(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH), WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT)))
    return R::NotPicture;
  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return R::NotPicture;
  auto memory = webp_frame_memory(frame);
  if (!memory || *memory > kMaxPictureReadMemory) {
    WebPDemuxReleaseIterator(&frame);
    return memory ? R::OverMemoryLimit : R::NotPicture;
  }
  WebPDecoderConfig config{};
  bool read = WebPInitDecoderConfig(&config);
  if (read) {
    config.options.use_cropping = 1;
    config.options.crop_left = frame.width - 1;
    config.options.crop_top = frame.height - 1;
    config.options.crop_width = 1;
    config.options.crop_height = 1;
    config.output.colorspace = MODE_RGBA;
    read = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
  }
  WebPDemuxReleaseIterator(&frame);
  return read ? R::Picture : R::NotPicture;
}

std::uint64_t webp_memory(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(8, 4) != "WEBP") return kLeastReadMemory;
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPDemuxState state{};
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&data, &state));
  WebPIterator frame{};
  if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &frame)) return kLeastReadMemory;
  // A frame that breaks before its pixels is refused unread.
  std::uint64_t memory = frame.complete ? webp_frame_memory(frame).value_or(kLeastReadMemory) : kLeastReadMemory;
  WebPDemuxReleaseIterator(&frame);
  return memory;
}

// The format the bytes begin with, as far as they go.
enum class Format { Png, Jpeg, Gif, Webp, None };

Format format_of(std::string_view bytes) {
  if (bytes.empty()) return Format::None;
  switch (byte_at(bytes, 0)) {
    case 0x89: return Format::Png;
    case 0xFF: return Format::Jpeg;
    case 'G': return Format::Gif;
    case 'R': return Format::Webp;
    default: return Format::None;
  }
}

}  // namespace

std::uint64_t picture_read_memory(std::string_view bytes) {
  switch (format_of(bytes)) {
    case Format::Jpeg: return jpeg_memory(bytes);
    case Format::Webp: return webp_memory(bytes);
    // A PNG's rows pass through a buffer of their own size, a GIF's frame a
    // row at a time.
    case Format::Png:
    case Format::Gif:
    case Format::None: return kLeastReadMemory;
  }
  return kLeastReadMemory;
}

PictureRead read_picture(std::string_view bytes) {
  if (bytes.empty()) return R::CutShort;
  // The whole signature first: a part of one is a file cut short.
  auto signed_as = [&](std::string_view sig, R (*read)(std::string_view)) {
    auto begun = signature(bytes, sig);
    return begun == R::Picture ? read(bytes) : begun;
  };
  switch (format_of(bytes)) {
    case Format::Png: return signed_as("\x89PNG\r\n\x1a\n", png);
    case Format::Jpeg: return signed_as("\xFF\xD8\xFF", jpeg);
    case Format::Gif: return signed_as("GIF", gif);
    case Format::Webp: return signed_as("RIFF", webp);
    case Format::None: return R::NotPicture;
  }
  return R::NotPicture;
}

}  // namespace vellora
