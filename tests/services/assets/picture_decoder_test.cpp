// Pictures told by their own decoders, whatever their names say.
#include "services/assets/picture_decoder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/encoded_pictures.h"
#include "support/pictures.h"
#include "support/process_status.h"

using namespace vellora;
using test::empty_progressive_jpeg;
using test::from_hex;
using test::status_kib;

namespace {

const char* name_of(PictureRead h) {
  switch (h) {
    case PictureRead::Picture: return "picture";
    case PictureRead::NotPicture: return "not a picture";
    case PictureRead::CutShort: return "cut short";
    case PictureRead::OverMemoryLimit: return "over the memory limit";
  }
  return "?";
}

using test::detail::u32le;
// A WebP file of these chunks, its RIFF size counting them all.
const auto webp_of = test::webp_of_chunks;

// The lossless picture's one chunk, tag and size included.
std::string lossless_chunk() { return test::webp_chunks(test::webp_picture()); }

// A VP8X chunk: flags (0x02 an animation), then the canvas's sizes less one.
std::string vp8x(std::uint32_t width, std::uint32_t height, char flags = 0) {
  return "VP8X" + u32le(10) + flags + std::string(3, '\0') + u32le(width - 1).substr(0, 3) +
         u32le(height - 1).substr(0, 3);
}

// The JPEG picture with the byte at `at` set to `value`.
std::string jpeg_with(std::size_t at, char value) {
  std::string jpeg = test::jpeg_picture();
  jpeg[at] = value;
  return jpeg;
}

// A JPEG whose frame header follows an application segment of `app_bytes`.
std::string jpeg_after_segment(std::size_t app_bytes) {
  std::string jpeg = test::jpeg_picture();
  std::string segment = from_hex("ffe2") + static_cast<char>((app_bytes + 2) >> 8) +
                        static_cast<char>((app_bytes + 2) & 0xFF) + std::string(app_bytes, 'i');
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace

TEST(PictureRead, TellsPicturesFromFilesNamedLikeThem) {
  const std::string png = test::png_picture(), jpeg = test::jpeg_picture();
  struct Case {
    const char* what;
    std::string bytes;
    PictureRead want;
  } cases[] = {
      {"png", png, PictureRead::Picture},
      {"jpeg", jpeg, PictureRead::Picture},
      {"gif", test::gif_picture(), PictureRead::Picture},
      {"lossless webp", test::webp_picture(), PictureRead::Picture},
      {"lossy webp", test::webp_lossy_picture(), PictureRead::Picture},
      {"png cut after its header", png.substr(0, 33), PictureRead::CutShort},
      {"jpeg with stray bytes between segments", jpeg.substr(0, 20) + "xy" + jpeg.substr(20), PictureRead::Picture},
      {"jpeg behind a long profile", jpeg_after_segment(60000), PictureRead::Picture},
      {"a text file", "not a picture\n", PictureRead::NotPicture},
      {"the password file", "root:x:0:0:root:/root:/bin/bash\n", PictureRead::NotPicture},
      {"an empty file", "", PictureRead::CutShort},
      {"png signature only", png.substr(0, 8), PictureRead::CutShort},
      {"png cut inside its header", png.substr(0, 20), PictureRead::CutShort},
      {"png whose first chunk is not IHDR", png.substr(0, 12) + "IDAT" + png.substr(16), PictureRead::NotPicture},
      {"png of zero width", png.substr(0, 16) + std::string(4, '\0') + png.substr(20), PictureRead::NotPicture},
      {"png signature then text", png.substr(0, 8) + "hello, this is some text", PictureRead::NotPicture},
      {"jpeg start then its end", from_hex("ffd8ffd9"), PictureRead::NotPicture},
      {"jpeg data before any frame", from_hex("ffd8ffda000c03010002110311003f00"), PictureRead::NotPicture},
      {"jpeg cut before its frame", jpeg.substr(0, 100), PictureRead::CutShort},
      // The decoder passes over a segment too short for its own length and
      // looks for the next marker: what follows decides.
      {"jpeg segment of length one", from_hex("ffd8ffe00001"), PictureRead::CutShort},
      {"jpeg frame of zero width", from_hex("ffd8ffc0000b080001000001011100"), PictureRead::NotPicture},
      {"jpeg frame without components",
       from_hex("ffd8ffc000080800010002"
                "00"),
       PictureRead::NotPicture},
      {"gif of an unknown version", "GIF90a" + test::gif_picture().substr(6), PictureRead::NotPicture},
      {"gif cut in its version", "GIF8", PictureRead::CutShort},
      {"riff sound", std::string("RIFF\x24\0\0\0WAVE", 12) + "fmt " + std::string(20, '\x01'), PictureRead::NotPicture},
      {"webp of an unknown chunk", test::webp_picture().substr(0, 12) + "ALPH" + test::webp_picture().substr(16),
       PictureRead::NotPicture},
      {"lossless webp without its signature byte",
       test::webp_picture().substr(0, 20) + "x" + test::webp_picture().substr(21), PictureRead::NotPicture},
      {"lossy webp without its start code",
       test::webp_lossy_picture().substr(0, 23) + "abc" + test::webp_lossy_picture().substr(26),
       PictureRead::NotPicture},
      {"webp cut in its chunk", test::webp_lossy_picture().substr(0, 24), PictureRead::CutShort},
      {"a pdf", "%PDF-1.4\n1 0 obj\n", PictureRead::NotPicture},
      {"a bmp", "BM" + std::string(60, '\0'), PictureRead::NotPicture},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture(c.bytes)), name_of(c.want)) << c.what;
}

// A picture is taken only whole, as far as the board draws it, and only of a
// size the board can draw; a header that decodes is not enough.
TEST(PictureRead, TakesOnlyWholePicturesOfADrawableSize) {
  const std::string png = test::png_picture(), jpeg = test::jpeg_picture(), gif = test::gif_picture();
  const std::string larger_png = test::black_png(1000, 1000);
  const std::size_t frame = jpeg.find(from_hex("ffc0")), png_end = png.size() - 12;
  const std::string gif_image = gif.substr(gif.find(','), gif.size() - 1 - gif.find(','));
  const std::string lossy_chunk = test::webp_lossy_picture().substr(12);
  struct Case {
    const char* what;
    std::string bytes;
    PictureRead want;
  } cases[] = {
      {"png at the pixel limit", test::black_png(16384, 16384), PictureRead::Picture},
      {"wide png at the pixel limit", test::black_png(32768, 8192), PictureRead::Picture},
      {"png one row past the pixel limit", test::black_png(16384, 16385), PictureRead::NotPicture},
      {"whole png of 30,000 × 30,000", test::black_png(30000, 30000), PictureRead::NotPicture},
      {"png a million pixels wide", test::black_png(1'000'000, 268), PictureRead::Picture},
      {"png a pixel wider", test::black_png(1'000'001, 268), PictureRead::NotPicture},
      {"png a pixel higher than a million", test::black_png(268, 1'000'001), PictureRead::NotPicture},
      {"png of 100,000 × 100,000 in 45 bytes",
       png.substr(0, 8) + test::detail::png_chunk("IHDR", from_hex("000186a0000186a00802000000")) + png.substr(png_end),
       PictureRead::NotPicture},
      {"png of its header and end, no data", png.substr(0, 33) + png.substr(png_end), PictureRead::NotPicture},
      {"png cut at 30 bytes", larger_png.substr(0, 30), PictureRead::CutShort},
      {"png cut at 60 bytes", larger_png.substr(0, 60), PictureRead::CutShort},
      {"png cut at 120 bytes", larger_png.substr(0, 120), PictureRead::CutShort},
      {"png with bytes after its end", png + "trailing", PictureRead::Picture},
      {"palette png without its palette", png.substr(0, 33) + png.substr(48), PictureRead::NotPicture},
      {"png whose depth its colour type does not allow", png.substr(0, 25) + '\x02' + png.substr(26),
       PictureRead::NotPicture},
      {"png of an unknown compression method", png.substr(0, 26) + '\x01' + png.substr(27), PictureRead::NotPicture},
      {"png of an unknown interlace method", png.substr(0, 28) + '\x02' + png.substr(29), PictureRead::NotPicture},
      {"png of a chunk longer than the format allows", png.substr(0, 48) + from_hex("80000000") + "IDAT",
       PictureRead::NotPicture},
      {"gif87a of a 1×1 screen in 13 bytes", std::string("GIF87a\x01\x00\x01\x00\x00\x00\x00", 13),
       PictureRead::CutShort},
      {"gif without its trailer", gif.substr(0, gif.size() - 1), PictureRead::Picture},
      {"gif of its screen and an extension, no image", gif.substr(0, gif.find(',')), PictureRead::CutShort},
      {"gif cut in its image's data", gif.substr(0, gif.size() - 3), PictureRead::CutShort},
      {"gif of two images", gif.substr(0, gif.size() - 1) + gif_image + ";", PictureRead::Picture},
      {"gif of no image", gif.substr(0, gif.find(',')) + ";", PictureRead::NotPicture},
      {"gif of an unknown block", gif.substr(0, gif.find(',')) + "x" + gif.substr(gif.find(',')),
       PictureRead::NotPicture},
      {"gif whose image reaches far past its screen",
       gif.substr(0, gif.find(',') + 5) + from_hex("204e204e") + gif.substr(gif.find(',') + 9),
       PictureRead::NotPicture},
      {"webp whose RIFF size says 0xFFFFFFFF", "RIFF" + u32le(0xFFFFFFFF) + test::webp_picture().substr(8),
       PictureRead::NotPicture},
      {"webp whose RIFF size says 4", "RIFF" + u32le(4) + test::webp_picture().substr(8), PictureRead::NotPicture},
      {"webp whose RIFF size runs past the file", "RIFF" + u32le(100) + test::webp_picture().substr(8),
       PictureRead::CutShort},
      {"webp whose chunk runs past its RIFF size", "RIFF" + u32le(20) + test::webp_picture().substr(8),
       PictureRead::NotPicture},
      {"webp with bytes after its RIFF size", test::webp_picture() + "trailing", PictureRead::Picture},
      {"riff file of another form around a webp image", "RIFF" + u32le(0x1e) + "WAVE" + lossless_chunk(),
       PictureRead::NotPicture},
      {"extended webp whose RIFF size counts half a chunk more",
       "RIFF" + u32le(static_cast<std::uint32_t>(4 + 18 + lossless_chunk().size() + 4)) + "WEBP" + vp8x(2, 1) +
           lossless_chunk() + "EXIF",
       PictureRead::NotPicture},
      // The demuxer that the web engines read WebP with refuses it.
      {"webp whose RIFF size counts bytes after its image that are no chunk",
       "RIFF" + u32le(0x1e + 2) + test::webp_picture().substr(8) + "xy", PictureRead::NotPicture},
      {"lossless webp of its signature only, 25 bytes", webp_of("VP8L" + u32le(5) + from_hex("2f01000000")),
       PictureRead::NotPicture},
      {"lossless webp of an unknown version",
       webp_of(lossless_chunk().substr(0, 12) + '\x20' + lossless_chunk().substr(13)), PictureRead::NotPicture},
      {"lossy webp whose first partition is longer than its chunk",
       webp_of(lossy_chunk.substr(0, 8) + from_hex("f0ff01") + lossy_chunk.substr(11)), PictureRead::NotPicture},
      {"lossy webp of an inter frame", webp_of(lossy_chunk.substr(0, 8) + '\xd1' + lossy_chunk.substr(9)),
       PictureRead::NotPicture},
      {"lossy webp of an unknown version", webp_of(lossy_chunk.substr(0, 8) + '\xd8' + lossy_chunk.substr(9)),
       PictureRead::NotPicture},
      {"lossy webp of a frame not to be shown", webp_of(lossy_chunk.substr(0, 8) + '\xc0' + lossy_chunk.substr(9)),
       PictureRead::NotPicture},
      {"extended webp", webp_of(vp8x(2, 1) + lossless_chunk()), PictureRead::Picture},
      {"extended webp of a lossy image", webp_of(vp8x(2, 1) + lossy_chunk), PictureRead::Picture},
      // A still picture fills its canvas, and no WebP image is 16,384 wide:
      // only an animation's canvas can be as large.
      {"extended webp of a canvas at the pixel limit",
       webp_of(vp8x(16384, 16384, '\x02') + "ANIM" + u32le(6) + std::string(6, '\0') + "ANMF" +
               u32le(static_cast<std::uint32_t>(16 + lossless_chunk().size())) +
               test::from_hex("000000000000010000000000") + std::string(4, '\0') + lossless_chunk()),
       PictureRead::Picture},
      {"extended webp of a canvas past the pixel limit", webp_of(vp8x(20000, 20000) + lossless_chunk()),
       PictureRead::NotPicture},
      {"extended webp whose header is too short for a canvas", webp_of("VP8X" + u32le(0) + lossless_chunk()),
       PictureRead::NotPicture},
      {"extended webp of two VP8X chunks", webp_of(vp8x(2, 1) + vp8x(2, 1) + lossless_chunk()),
       PictureRead::NotPicture},
      {"extended webp of no image", webp_of(vp8x(2, 1) + "EXIF" + u32le(2) + "II"), PictureRead::NotPicture},
      {"animated webp",
       webp_of(vp8x(2, 1, '\x02') + "ANIM" + u32le(6) + std::string(6, '\0') + "ANMF" +
               u32le(static_cast<std::uint32_t>(16 + lossless_chunk().size())) + std::string(16, '\0') +
               lossless_chunk()),
       PictureRead::Picture},
      {"animated webp of no frame", webp_of(vp8x(2, 1, '\x02') + "ANIM" + u32le(6) + std::string(6, '\0')),
       PictureRead::NotPicture},
      {"extended webp cut in its image", webp_of(vp8x(2, 1) + lossless_chunk()).substr(0, 50), PictureRead::CutShort},
      {"jpeg whose frame is too short for its components", jpeg_with(frame + 9, '\x04'), PictureRead::NotPicture},
      {"jpeg as wide as a jpeg decoder takes", test::encode_jpeg(65'500, 1), PictureRead::Picture},
      {"jpeg a pixel wider", jpeg.substr(0, frame + 5) + from_hex("0001ffdd") + jpeg.substr(frame + 9),
       PictureRead::NotPicture},
      {"jpeg past the pixel limit", jpeg.substr(0, frame + 5) + from_hex("ffffffff") + jpeg.substr(frame + 9),
       PictureRead::NotPicture},
      {"jpeg without its end", jpeg.substr(0, jpeg.size() - 2), PictureRead::CutShort},
      {"jpeg cut in its scan", jpeg.substr(0, jpeg.size() - 4), PictureRead::CutShort},
      {"jpeg of a frame and no scan", jpeg.substr(0, frame + 19) + from_hex("ffd9"), PictureRead::NotPicture},
      {"jpeg with bytes after its end", jpeg + "trailing", PictureRead::Picture},
      {"jpeg with a restart marker between segments", jpeg.substr(0, 20) + from_hex("ffd0") + jpeg.substr(20),
       PictureRead::Picture},
      {"jpeg whose scan holds restart markers and stuffed bytes",
       jpeg.substr(0, jpeg.size() - 2) + from_hex("12ff0034ffd012ff0034ffd9"), PictureRead::Picture},
      {"jpeg whose scan ends in fill bytes", jpeg.substr(0, jpeg.size() - 2) + from_hex("ffffffd9"),
       PictureRead::Picture},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture(c.bytes)), name_of(c.want)) << c.what;
}

// A header that reads is not enough: the decoder must read every pixel. The
// damaged pictures all pass a walk of their chunks and segments, and no web
// engine draws them.
TEST(PictureRead, TakesOnlyWhatItsDecoderReadsWhole) {
  for (const auto& damaged : test::damaged_pictures())
    EXPECT_STREQ(name_of(read_picture(damaged.bytes)), "not a picture") << damaged.name;
  for (const auto& picture : test::encoded_pictures()) {
    EXPECT_STREQ(name_of(read_picture(picture.bytes)), "picture") << picture.name;
    // Its first bytes leave the rest to decide, whatever the format; an
    // animated GIF's first frame alone is taken, and a PNG's rows (see
    // below).
    std::vector<std::size_t> cuts = {picture.bytes.size() / 4};
    if (picture.name != "động.gif" && !picture.name.ends_with(".png")) cuts.push_back(picture.bytes.size() - 3);
    for (std::size_t cut : cuts)
      EXPECT_STREQ(name_of(read_picture(picture.bytes.substr(0, cut))), "cut short") << picture.name << " at " << cut;
  }
}

// A GIF draws from its first frame on: one cut in a later frame plays what
// it has, as one cut between frames does.
TEST(PictureRead, JudgesAGifByItsFirstFrame) {
  const std::string gif = test::encode_gif(40, 30, 3);
  // Where frames 2 and 3 begin: the same picture of fewer frames ends there,
  // but for its trailer.
  const std::size_t second = test::encode_gif(40, 30, 1).size() - 1, third = test::encode_gif(40, 30, 2).size() - 1;
  const std::size_t code_size = second + 8 + 10;  // past the frame's control extension and its descriptor
  struct Case {
    const char* what;
    std::string bytes;
    PictureRead want;
  } cases[] = {
      {"gif cut between frames", gif.substr(0, second), PictureRead::Picture},
      {"gif cut inside frame 2", gif.substr(0, second + (third - second) / 2), PictureRead::Picture},
      {"gif cut inside frame 1", gif.substr(0, second - 5), PictureRead::CutShort},
      {"gif whose frame 2 is broken", gif.substr(0, code_size) + '\x0c' + gif.substr(code_size + 1),
       PictureRead::Picture},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture(c.bytes)), name_of(c.want)) << c.what;
}

namespace {

std::string u16be(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// An animated PNG of the picture, whose first frame's control names this
// rectangle and comes before the image data, as when the image data is the
// first frame.
std::string apng(const std::string& png, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y) {
  using test::detail::u32be;
  auto chunks = test::png_chunks(png);
  const test::PngChunk animation{"acTL", u32be(1) + u32be(0)};
  const test::PngChunk frame{"fcTL", u32be(0) + u32be(width) + u32be(height) + u32be(x) + u32be(y) + u16be(1) +
                                         u16be(10) + std::string(2, '\0')};
  chunks.insert(chunks.begin() + 1, {animation, frame});
  return test::png_of_chunks(chunks);
}

// The image data of a PNG, inflated.
std::string png_rows_of(const std::string& png) {
  std::string idat = test::png_idat(png), rows(1 << 20, '\0');
  uLongf size = rows.size();
  uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size());
  rows.resize(size);
  return rows;
}

// A lossless WebP frame of 4 × 4 whose data is one byte: its header reads,
// its pixels do not.
std::string broken_vp8l_chunk() { return "VP8L" + u32le(6) + from_hex("2f03c0000000"); }

}  // namespace

// The page draws a picture once its rows, or an animation's first frame,
// have all come: what follows is its to play or leave. A PNG's rows are
// drawn whatever the zlib stream's end and checksum, but only once the next
// chunk's length and type have come after the image data: a PNG that ends
// with its image data (a download that lost its last bytes) is drawn by
// the picture element, and not by createImageBitmap, which the page draws
// with.
TEST(PictureRead, TakesWhatTheWebEnginesDraw) {
  const std::string png = test::encode_png(40, 30), interlaced = test::encode_png(33, 17, true);
  const std::size_t png_end = png.size() - 12, interlaced_end = interlaced.size() - 12;
  const std::string data = test::png_idat(png), interlaced_data = test::png_idat(interlaced);
  // The zlib stream's checksum is its last four bytes.
  auto with_data = [](const std::string& picture, const std::string& zlib) {
    return test::png_with_idat(picture, zlib);
  };
  std::string wrong_checksum = data;
  for (std::size_t i = data.size() - 4; i < data.size(); ++i) wrong_checksum[i] = static_cast<char>(~wrong_checksum[i]);
  const std::string without_checksum = data.substr(0, data.size() - 4);
  std::string wrong_end_crc = png;
  wrong_end_crc.back() ^= 0x01;
  const std::string cut_text = test::detail::u32be(100) + "tEXt" + "key" + '\0' + "half of it";
  const std::string gif = test::gif_picture();
  const std::string frame = test::webp_chunks(test::encode_webp(4, 4, true));
  struct Case {
    const char* what;
    std::string bytes;
    PictureRead want;
  } cases[] = {
      {"png cut before its end", png.substr(0, png_end), PictureRead::CutShort},
      {"png cut inside its end's type", png.substr(0, png.size() - 5), PictureRead::CutShort},
      {"png cut after its end's length and type", png.substr(0, png.size() - 4), PictureRead::Picture},
      {"png whose end has a wrong CRC", wrong_end_crc, PictureRead::Picture},
      {"png whose text after the image is cut", png.substr(0, png_end) + cut_text, PictureRead::Picture},
      {"png whose image data is followed by bytes of no chunk", png.substr(0, png_end) + "not a chunk",
       PictureRead::Picture},
      {"interlaced png cut before its end", interlaced.substr(0, interlaced_end), PictureRead::CutShort},
      {"png cut in its image data's CRC", png.substr(0, png_end - 2), PictureRead::CutShort},
      {"png whose zlib checksum is wrong", with_data(png, wrong_checksum), PictureRead::Picture},
      {"png whose zlib stream lacks its checksum", with_data(png, without_checksum), PictureRead::Picture},
      {"png whose zlib stream lacks half its checksum", with_data(png, data.substr(0, data.size() - 2)),
       PictureRead::Picture},
      {"interlaced png whose zlib stream lacks its checksum",
       with_data(interlaced, interlaced_data.substr(0, interlaced_data.size() - 4)), PictureRead::Picture},
      {"png whose zlib stream lacks its checksum, cut before its end",
       with_data(png, without_checksum).substr(0, png_end - 4), PictureRead::CutShort},
      {"png whose image data lacks its checksum and has a wrong CRC",
       [&] {
         std::string bytes = with_data(png, without_checksum);
         bytes[bytes.size() - 13] ^= 0x01;
         return bytes;
       }(),
       PictureRead::NotPicture},
      {"animated png whose first frame is the picture", apng(png, 40, 30, 0, 0), PictureRead::Picture},
      {"animated png whose first frame is smaller than the picture", apng(png, 20, 30, 0, 0), PictureRead::NotPicture},
      {"animated png whose first frame is off its corner", apng(png, 40, 30, 0, 1), PictureRead::NotPicture},
      {"gif of a screen of no size", gif.substr(0, 6) + std::string(4, '\0') + gif.substr(10), PictureRead::Picture},
      {"gif of a screen of no height", gif.substr(0, 8) + std::string(2, '\0') + gif.substr(10), PictureRead::Picture},
      {"gif of a screen of no size and no image",
       gif.substr(0, 6) + std::string(4, '\0') + gif.substr(10, gif.find(',') - 10) + ";", PictureRead::NotPicture},
      {"animated webp whose second frame is broken", test::animated_webp(4, 4, {frame, broken_vp8l_chunk()}),
       PictureRead::Picture},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture(c.bytes)), name_of(c.want)) << c.what;
}

// What the reader reads past a picture's first rows, each part of it
// guarding its own damage: the later passes of an interlaced PNG, a GIF's
// rows after its first, an animated WebP's first frame, and not only its
// frame headers, a JPEG's codes. Without the part, these would be taken.
TEST(PictureRead, RefusesDamageAfterThePicturesFirstRows) {
  const std::string interlaced = test::encode_png(33, 17, true);
  const std::string rows = png_rows_of(interlaced);
  // The last pass holds every other row whole: the file's last row is its.
  std::string broken_last_pass = rows;
  broken_last_pass[rows.size() - (1 + 33 * 3)] = '\x07';
  // A GIF of one row, its screen and image then said to be 16 rows high.
  std::string one_row = test::encode_gif(16, 1);
  const std::size_t image = one_row.find(',');
  one_row[8] = one_row[image + 7] = '\x10';
  const std::string frame = test::webp_chunks(test::encode_webp(4, 4, true));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"interlaced png whose data ends in its last pass",
       test::png_with_idat(interlaced, test::detail::zlib_of(rows.substr(0, rows.size() - 10)))},
      {"interlaced png of an unknown filter in its last pass",
       test::png_with_idat(interlaced, test::detail::zlib_of(broken_last_pass))},
      {"gif whose data ends after its first row", one_row},
      {"animated webp whose first frame is broken", test::animated_webp(4, 4, {broken_vp8l_chunk(), frame})},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture(c.bytes)), "not a picture") << c.what;
}

// A JPEG whose data is damaged but all there is drawn by the page, grey
// where the damage is; only one whose data runs out is not.
TEST(PictureRead, TakesAJpegWhoseDamagedDataIsThere) {
  const std::string jpeg = test::encode_jpeg(64, 48);
  const std::size_t scan = jpeg.find(from_hex("ffda")), scan_data = scan + 2 +
                                                                    (static_cast<unsigned char>(jpeg[scan + 2]) << 8 |
                                                                     static_cast<unsigned char>(jpeg[scan + 3]));
  const std::size_t halfway = (scan_data + jpeg.size()) / 2;
  // Every code of the scan all ones, which no Huffman table has.
  std::string all_ones;
  for (int i = 0; i < 40; ++i) all_ones += from_hex("ff00");
  struct Case {
    const char* what;
    std::string bytes;
    PictureRead want;
  } cases[] = {
      {"jpeg of codes no table has", jpeg.substr(0, scan_data) + all_ones + from_hex("ffd9"), PictureRead::Picture},
      {"jpeg whose scan meets its end marker halfway", jpeg.substr(0, halfway) + from_hex("ffd9"),
       PictureRead::Picture},
      {"jpeg whose scan holds a restart marker no restart interval asks for",
       jpeg.substr(0, halfway) + from_hex("ffd3") + jpeg.substr(halfway), PictureRead::Picture},
      {"jpeg whose scan ends halfway, without its end marker", jpeg.substr(0, halfway), PictureRead::CutShort},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture(c.bytes)), name_of(c.want)) << c.what;
}

// The decoders' warnings and failures stay quiet: the program's stderr is
// its log, and libjpeg's own handler would end the process.
TEST(PictureRead, WritesNothingToStderr) {
  testing::internal::CaptureStderr();
  for (const auto& damaged : test::damaged_pictures()) read_picture(damaged.bytes);
  for (const auto& picture : test::encoded_pictures()) read_picture(picture.bytes.substr(0, picture.bytes.size() - 3));
  std::string jpeg = test::encode_jpeg(40, 30);
  read_picture(jpeg.substr(0, 20) + "xy" + jpeg.substr(20));  // stray bytes: a warning that leaves the pixels whole
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A large picture is read a row at a time: its 201 MB of RGB pixels never
// stand in memory at once.
TEST(PictureRead, ReadsALargePictureInLittleMemory) {
  const std::string png = test::black_rgb_png(8192);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  pid_t child = ::fork();
  if (child == 0) ::_exit(read_picture(png) == PictureRead::Picture ? 0 : 1);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // What the child had from its parent, and far less than the picture.
  EXPECT_LT(usage.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

// A progressive JPEG keeps every component's coefficients until its last
// scan, and arithmetic-coded scans need no data to fill them: a file of a
// hundred bytes naming four full components at the pixel limit would take
// 2 GiB, one naming ten 5 GiB. Such a header is refused before libjpeg
// allocates for it; a colour picture at the limit is still read.
TEST(PictureRead, RefusesAJpegWhoseCoefficientsPassTheMemoryLimit) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  pid_t child = ::fork();
  if (child == 0) {
    bool right = read_picture(empty_progressive_jpeg(16384, 4)) == PictureRead::OverMemoryLimit &&
                 read_picture(empty_progressive_jpeg(16384, 10)) == PictureRead::NotPicture &&
                 read_picture(empty_progressive_jpeg(1024, 3)) == PictureRead::Picture;
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(usage.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

// Every scan costs a pass over the blocks it covers, and one without data
// costs ten bytes: a few kilobytes of them over a large picture would keep
// the reader busy for minutes. A JPEG of more scans than any encoder writes
// is refused, and so is one whose scans, fewer, go over its blocks more
// often than encoders' do: the 1,096 bytes of 8,000² here, whose coefficients
// fit in memory.
TEST(PictureRead, RefusesAJpegOfMoreScansThanEncodersWrite) {
  struct Case {
    const char* what;
    std::string bytes;
    PictureRead want;
  } cases[] = {
      {"100 scans of 64²", empty_progressive_jpeg(64, 3, 100), PictureRead::Picture},
      {"101 scans of 64²", empty_progressive_jpeg(64, 3, 101), PictureRead::NotPicture},
      {"100 scans of 8,000²", empty_progressive_jpeg(8000, 3, 100), PictureRead::NotPicture},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture(c.bytes)), name_of(c.want)) << c.what;
}

// libpng reads a text, profile or Exif chunk into a buffer of the length its
// header declares before it reads a byte of it. A chunk that the bytes end
// inside is cut short at once, with nothing asked for it: the first case, of
// 70 bytes, declares an iTXt chunk of 1.7 GB.
TEST(PictureRead, AsksNoMemoryForAChunkThatRunsPastTheEnd) {
  const std::string png = test::png_picture();
  const std::string ihdr_end = png.substr(0, 33);
  auto declaring = [&](const char* type, std::uint32_t length) {
    return ihdr_end + test::detail::u32be(length) + type + std::string(16, 'x');
  };
  const std::string cases[] = {
      from_hex("89504e470d0a1a0a0000000d4948445200000010000000100802000000909168360000000065656565020000000000000065656"
               "5656565656565656565695458746565654900"),
      declaring("iTXt", 0x7FFF'FFFF),
      declaring("zTXt", 0x7000'0000),
      declaring("iCCP", 0x7000'0000),
      declaring("eXIf", 0x7000'0000),
  };
  pid_t child = ::fork();
  if (child == 0) {
    long before = status_kib("VmPeak");
    bool cut = true;
    for (const auto& bytes : cases) cut = cut && read_picture(bytes) == PictureRead::CutShort;
    // The most the process had mapped before can hide a rise, never make one.
    ::_exit(cut && status_kib("VmPeak") - before < 256 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Whole, every one of them is still a picture.
  const test::PngChunk texts[] = {
      {"tEXt", std::string("k\0t", 3)},
      {"iTXt", std::string("k\0\0\0\0\0t", 7)},
      {"zTXt", std::string("k\0\0", 3) + test::detail::zlib_of("t")},
  };
  for (const auto& text : texts) {
    auto chunks = test::png_chunks(png);
    chunks.insert(chunks.begin() + 1, text);
    EXPECT_STREQ(name_of(read_picture(test::png_of_chunks(chunks))), name_of(PictureRead::Picture)) << text.type;
  }
}

namespace {

struct Cost {
  PictureRead verdict = PictureRead::NotPicture;
  long grown_kib = 0;  // the most the reader's memory grew by
  double cpu_seconds = 0;
  bool ended = false;  // rather than killed at its limits
};

// Reads the bytes in a child held to limits that only a cost without bound
// reaches: a minute of CPU unless told, and the address space it has plus
// 2 GiB, past what the reader may take but short of what it took unbounded.
Cost cost_of_reading(const std::string& bytes, rlim_t cpu_seconds = 60) {
  int result[2];
  if (::pipe(result) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    rlimit cpu{cpu_seconds, cpu_seconds}, space{};
    space.rlim_cur = space.rlim_max = static_cast<rlim_t>(status_kib("VmSize")) * 1024 + (rlim_t{2} << 30);
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(3);
    long before = status_kib("VmRSS");
    PictureRead verdict = read_picture(bytes);
    long grown = status_kib("VmHWM") - before;
    std::string line = std::to_string(static_cast<int>(verdict)) + " " + std::to_string(grown);
    ::_exit(::write(result[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 4);
  }
  ::close(result[1]);
  Cost cost;
  char text[64] = {};
  std::size_t got = 0;
  for (ssize_t n; got < sizeof text - 1 && (n = ::read(result[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(result[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return cost;
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  cost.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  cost.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int verdict = 0;
  if (cost.ended && std::sscanf(text, "%d %ld", &verdict, &cost.grown_kib) == 2)
    cost.verdict = static_cast<PictureRead>(verdict);
  return cost;
}

}  // namespace

// A small file costs what it shows, not what it names: an animation of a
// hundred frames of 16,383² in a kilobyte and a half, or a JPEG of scans
// that carry no data over a picture at the limit, each took half a minute
// and more, or gigabytes, and a lossless WebP whose entropy image names
// 60,000 groups of codes, 0.74 GB of libwebp's tables. Real pictures at the limits are still taken, and
// what cannot be read within the memory a read may hold is refused unread.
// Each is read in a child, whose memory may grow by no more than 512 MB,
// and whose CPU time, for what the check does not read, by 5 s.
TEST(PictureRead, CostsWhatAPictureShowsNotWhatItsHeaderNames) {
  const std::string huge_frame = test::one_colour_vp8l_chunk(16383);
  const std::string huge_still = test::one_colour_vp8l_chunk(16383, false);
  const std::string small_frame = test::webp_chunks(test::encode_webp(64, 48, false));
  struct Case {
    const char* what;
    std::string bytes;
    PictureRead want;
    rlim_t cpu_seconds = 60;
  } cases[] = {
      {"animated webp of 100 frames of 16,383², a dozen bytes each",
       test::animated_webp(16383, 16383, std::vector<std::string>(100, huge_frame)), PictureRead::Picture},
      {"lossless webp still of 16,383² without a palette, 34 bytes", test::webp_of_chunks(huge_still),
       PictureRead::OverMemoryLimit},
      {"animated webp whose first frame is that still", test::animated_webp(16383, 16383, {huge_still, huge_frame}),
       PictureRead::OverMemoryLimit},
      {"lossless webp of 1,024² whose entropy image names 60,000 groups of codes, 280 KB",
       test::webp_of_chunks(test::many_groups_vp8l_chunk(60000)), PictureRead::OverMemoryLimit},
      {"animated webp whose first frame is that one",
       test::animated_webp(1024, 1024, {test::many_groups_vp8l_chunk(60000), test::one_colour_vp8l_chunk(1024)}),
       PictureRead::OverMemoryLimit},
      {"lossless webp of 1,024² whose entropy image names 10,000 groups of codes",
       test::webp_of_chunks(test::many_groups_vp8l_chunk(10000)), PictureRead::Picture},
      {"png of 64 × 48 behind 1,200 compressed texts", test::png_behind_texts(1200), PictureRead::Picture, 5},
      {"progressive arithmetic jpeg at the pixel limit, 100 scans without data", empty_progressive_jpeg(16384, 3, 100),
       PictureRead::OverMemoryLimit},
      {"the same with a 101st scan", empty_progressive_jpeg(16384, 3, 101), PictureRead::OverMemoryLimit},
      {"progressive arithmetic jpeg within the memory limit, 100 scans without data",
       empty_progressive_jpeg(6144, 3, 100), PictureRead::Picture},
      {"progressive jpeg of 48 MP", test::encode_jpeg(8000, 6000, true), PictureRead::Picture},
      {"png of 16,384²", test::black_png(16384, 16384), PictureRead::Picture},
      {"animated webp of 100 frames", test::animated_webp(64, 48, std::vector<std::string>(100, small_frame)),
       PictureRead::Picture},
  };
  for (const auto& c : cases) {
    Cost cost = cost_of_reading(c.bytes, c.cpu_seconds);
    EXPECT_TRUE(cost.ended) << c.what << ": killed at its limits after " << cost.cpu_seconds << " s of CPU";
    if (!cost.ended) continue;
    EXPECT_STREQ(name_of(cost.verdict), name_of(c.want)) << c.what;
    EXPECT_LT(cost.grown_kib, 512 * 1024) << c.what << ", KiB";
  }
}
