#include "services/assets/picture_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it (<cstdio>).
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

// libjpeg's message codes, which need its main header first.
#include <jerror.h>

#include "util/png_header.h"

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

// What libjpeg may allocate for one picture. A progressive JPEG (or one
// of a scan per component) keeps two bytes of coefficients per pixel of each
// component until its last scan, and a JPEG may have up to ten components: a
// header of a hundred bytes could ask for gigabytes, and arithmetic-coded
// scans with no data at all decode as a grey picture and fill them. This is
// what a 48 MP photograph of full-resolution colour needs (three components
// of 8,000 × 6,000, 288 MB), with room for the rest of the decoder; a
// phone's 4:2:0 picture needs half. Past it a progressive picture is
// refused: a colour one at the pixel limit would hold 1.5 GB, more than a
// school laptop can give a check, and two of them at once more than it has.
// A JPEG of one scan over all its components holds no more than a few rows.
constexpr long kMaxJpegMemory = 384L << 20;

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

// Every row of every pass, through the end of the image data and the CRC of
// its last chunk. The rows go into one buffer; nothing of the picture is
// kept. What follows the image data is not read: the web engines draw a
// picture whose rows have all come whatever its end holds (a download that
// lost its last bytes, a damaged IEND, a text chunk cut short after it).
bool png_rows(PngRead& read, std::vector<png_byte>& row) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_read_fn(read.png, &read, png_take);
  png_set_user_limits(read.png, kMaxPngSide, kMaxPngSide);
  png_read_info(read.png, read.info);
  int passes = png_set_interlace_handling(read.png);
  png_read_update_info(read.png, read.info);
  row.resize(png_get_rowbytes(read.png, read.info));
  png_uint_32 height = png_get_image_height(read.png, read.info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(read.png, row.data(), nullptr);
  return true;
}

std::uint32_t u32be(std::string_view b, std::size_t at) {
  return byte_at(b, at) << 24 | byte_at(b, at + 1) << 16 | byte_at(b, at + 2) << 8 | byte_at(b, at + 3);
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
  std::vector<png_byte> row;
  return png_rows(read, row) ? R::Picture : read.source.failed();
}

// ---- JPEG ---------------------------------------------------------------

// The corrupt-data warnings after which pixels are missing or wrong: the
// data ends (or a marker comes) before the picture does, or its codes are
// broken. libjpeg-turbo would fill the rest grey and carry on; a picture
// drawn so is not the teacher's. Other warnings (stray bytes between
// segments, an unknown JFIF version) leave the pixels whole.
bool jpeg_breaks_picture(int code) {
  return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
         code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC;
}

struct JpegRead {
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  bool ran_out = false;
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

void jpeg_quiet_message(j_common_ptr decoder, int level) {
  if (level >= 0) return;  // trace messages
  int code = decoder->err->msg_code;
  auto* read = reinterpret_cast<JpegRead*>(decoder->err);
  if (code == JWRN_JPEG_EOF) read->ran_out = true;
  if (jpeg_breaks_picture(code)) std::longjmp(read->jump, 1);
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

// Every scan's data decoded, through to the end of the image. Scaled to an
// eighth, the decoder still reads every coefficient, but keeps rows an
// eighth as long and spends next to nothing turning them into pixels.
bool jpeg_rows(JpegRead& read, std::string_view bytes, std::vector<JSAMPLE>& row) {
  jpeg_decompress_struct& d = read.decoder;
  if (setjmp(read.jump)) return false;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  // Past it, libjpeg asks for a backing store that it does not have, and
  // fails before it allocates the picture's buffers.
  d.mem->max_memory_to_use = kMaxJpegMemory;
  read.progress.progress_monitor = jpeg_count_scans;
  d.progress = &read.progress;
  jpeg_read_header(&d, TRUE);
  if (!drawable(d.image_width, d.image_height, kMaxJpegSide)) return false;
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
  read->decoder.err = jpeg_std_error(&read->errors);
  read->errors.error_exit = jpeg_quiet_error;
  read->errors.emit_message = jpeg_quiet_message;
  read->errors.output_message = jpeg_quiet_output;
  std::vector<JSAMPLE> row;
  if (jpeg_rows(*read, bytes, row)) return R::Picture;
  return read->ran_out ? R::CutShort : R::NotPicture;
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

}  // namespace

PictureRead read_picture(std::string_view bytes) {
  if (bytes.empty()) return R::CutShort;
  switch (byte_at(bytes, 0)) {
    case 0x89: {
      auto sig = signature(bytes, "\x89PNG\r\n\x1a\n");
      return sig == R::Picture ? png(bytes) : sig;
    }
    case 0xFF: {
      auto sig = signature(bytes, "\xFF\xD8\xFF");
      return sig == R::Picture ? jpeg(bytes) : sig;
    }
    case 'G': {
      auto sig = signature(bytes, "GIF");
      return sig == R::Picture ? gif(bytes) : sig;
    }
    case 'R': {
      auto sig = signature(bytes, "RIFF");
      return sig == R::Picture ? webp(bytes) : sig;
    }
    default: return R::NotPicture;
  }
}

}  // namespace vellora
