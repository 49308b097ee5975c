// Pictures told by their first bytes, whatever their names say.
#include "util/picture_header.h"

#include <gtest/gtest.h>

#include "support/pictures.h"

using namespace vellora;
using test::from_hex;

namespace {

// Gives the verdict a word, so that a mismatch in EXPECT_STREQ prints as "cut short" against
// "picture" rather than as a bare enum value.
const char* name_of(PictureHeader h) {
  switch (h) {
    case PictureHeader::Picture: return "picture";
    case PictureHeader::NotPicture: return "not a picture";
    case PictureHeader::CutShort: return "cut short";
  }
  // Reached when the value is none of the three enumerators. The switch has no default label, so a
  // compiler can warn when a new enumerator lacks its case.
  return "?";
}

// Four bytes, lowest first, as RIFF writes its sizes: 30 becomes 1e 00 00 00.
std::string u32le(std::uint32_t v) {
  // The braces pick the constructor from a list of characters, so zero bytes are kept and the
  // length is 4 whatever the value.
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A WebP file of these chunks, its RIFF size counting them all.
std::string webp_of(const std::string& chunks) {
  // The RIFF size leaves out its own tag and size field, eight bytes, but counts the four of
  // "WEBP": chunks of 26 bytes give 30, in a file of 38.
  return "RIFF" + u32le(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// The lossless picture's one chunk, tag and size included.
std::string lossless_chunk() { return test::webp_picture().substr(12); }

// A VP8X chunk: flags (0x02 an animation), then the canvas's sizes less one.
std::string vp8x(std::uint32_t width, std::uint32_t height, char flags = 0) {
  // The payload is 10 bytes: the flags, three zeros, then width and height less one in three bytes
  // each, which makes 18 with tag and size. A width of 16384 is stored as 16383, ff 3f 00. Neither
  // size may be 0, as the unsigned subtraction would wrap and leave ff ff ff, a canvas 16777216
  // wide.
  return "VP8X" + u32le(10) + flags + std::string(3, '\0') + u32le(width - 1).substr(0, 3) +
         u32le(height - 1).substr(0, 3);
}

// The JPEG picture with the byte at `at` set to `value`.
std::string jpeg_with(std::size_t at, char value) {
  // A copy is changed, so its length and its other bytes stay as they were. `at` must lie inside
  // the picture, as the index is not checked.
  std::string jpeg = test::jpeg_picture();
  jpeg[at] = value;
  return jpeg;
}

// A JPEG whose frame header follows an application segment of `app_bytes`.
std::string jpeg_after_segment(std::size_t app_bytes) {
  // The segment's length field has two bytes and counts itself, so `app_bytes` may be 65533 at
  // most.
  std::string jpeg = test::jpeg_picture();
  // The length goes highest byte first: a payload of 60000 gives 60002, ea 62. The filler 'i' is
  // not ff, so nothing in the payload looks like a marker.
  std::string segment = from_hex("ffe2") + static_cast<char>((app_bytes + 2) >> 8) +
                        static_cast<char>((app_bytes + 2) & 0xFF) + std::string(app_bytes, 'i');
  // The start marker ff d8 has to stay in front, so the segment goes in right behind it. A payload
  // of 60000 moves the frame header 60004 bytes further.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace

// The cases split refusals in two. Bytes that agree with a known format as far as they go, but
// stop early, are CutShort, even the empty file and "GIF8". Bytes that contradict the format are
// NotPicture, however few they are.
TEST(PictureHeader, TellsPicturesFromFilesNamedLikeThem) {
  // The cuts and splices count on the PNG layout: eight bytes of signature, then the IHDR chunk
  // with its length at 8, its type at 12, width at 16, height at 20 and its end at 33. Four zeros
  // put at 16 therefore make the width zero.
  const std::string png = test::png_picture(), jpeg = test::jpeg_picture();
  // In a WebP file the first chunk's tag is at 12 and its payload at 20. That puts the lossless
  // signature byte at 20, and the lossy start code at 23, behind a frame tag of three bytes.
  struct Case {
    const char* what;
    // Bytes with zeros among them are built with an explicit length, since a plain literal would
    // end at the first zero: "riff sound" needs its 12 to keep the size field and the form behind
    // it.
    std::string bytes;
    // The JPEG segment ff e0 00 01 declares a length of 1, less than the two bytes of the length
    // field itself, so more bytes could not mend it and the verdict is NotPicture, not CutShort.
    PictureHeader want;
  } cases[] = {
      {"png", png, PictureHeader::Picture},
      {"jpeg", jpeg, PictureHeader::Picture},
      {"gif", test::gif_picture(), PictureHeader::Picture},
      {"lossless webp", test::webp_picture(), PictureHeader::Picture},
      {"lossy webp", test::webp_lossy_picture(), PictureHeader::Picture},
      {"png cut after its header", png.substr(0, 33), PictureHeader::CutShort},
      {"jpeg with stray bytes between segments", jpeg.substr(0, 20) + "xy" + jpeg.substr(20), PictureHeader::Picture},
      {"jpeg behind a long profile", jpeg_after_segment(60000), PictureHeader::Picture},
      {"a text file", "not a picture\n", PictureHeader::NotPicture},
      {"the password file", "root:x:0:0:root:/root:/bin/bash\n", PictureHeader::NotPicture},
      {"an empty file", "", PictureHeader::CutShort},
      {"png signature only", png.substr(0, 8), PictureHeader::CutShort},
      {"png cut inside its header", png.substr(0, 20), PictureHeader::CutShort},
      {"png whose first chunk is not IHDR", png.substr(0, 12) + "IDAT" + png.substr(16), PictureHeader::NotPicture},
      {"png of zero width", png.substr(0, 16) + std::string(4, '\0') + png.substr(20), PictureHeader::NotPicture},
      {"png signature then text", png.substr(0, 8) + "hello, this is some text", PictureHeader::NotPicture},
      {"jpeg start then its end", from_hex("ffd8ffd9"), PictureHeader::NotPicture},
      {"jpeg data before any frame", from_hex("ffd8ffda000c03010002110311003f00"), PictureHeader::NotPicture},
      {"jpeg cut before its frame", jpeg.substr(0, 100), PictureHeader::CutShort},
      {"jpeg segment of length one", from_hex("ffd8ffe00001"), PictureHeader::NotPicture},
      {"jpeg frame of zero width", from_hex("ffd8ffc0000b080001000001011100"), PictureHeader::NotPicture},
      {"jpeg frame without components",
       from_hex("ffd8ffc000080800010002"
                "00"),
       PictureHeader::NotPicture},
      {"gif of an unknown version", "GIF90a" + test::gif_picture().substr(6), PictureHeader::NotPicture},
      {"gif of zero height", test::gif_picture().substr(0, 8) + std::string(2, '\0') + test::gif_picture().substr(10),
       PictureHeader::NotPicture},
      {"gif cut in its version", "GIF8", PictureHeader::CutShort},
      {"riff sound", std::string("RIFF\x24\0\0\0WAVE", 12) + "fmt " + std::string(20, '\x01'),
       PictureHeader::NotPicture},
      {"webp of an unknown chunk", test::webp_picture().substr(0, 12) + "ALPH" + test::webp_picture().substr(16),
       PictureHeader::NotPicture},
      {"lossless webp without its signature byte",
       test::webp_picture().substr(0, 20) + "x" + test::webp_picture().substr(21), PictureHeader::NotPicture},
      {"lossy webp without its start code",
       test::webp_lossy_picture().substr(0, 23) + "abc" + test::webp_lossy_picture().substr(26),
       PictureHeader::NotPicture},
      {"webp cut in its chunk", test::webp_lossy_picture().substr(0, 24), PictureHeader::CutShort},
      {"a pdf", "%PDF-1.4\n1 0 obj\n", PictureHeader::NotPicture},
      {"a bmp", "BM" + std::string(60, '\0'), PictureHeader::NotPicture},
  };
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture_header(c.bytes)), name_of(c.want)) << c.what;
}

// A picture is taken only whole, as far as the board draws it, and only of a
// size the board can draw; a header that decodes is not enough.
TEST(PictureHeader, TakesOnlyWholePicturesOfADrawableSize) {
  const std::string png = test::png_picture(), jpeg = test::jpeg_picture(), gif = test::gif_picture();
  // Long enough that the cuts at 30, 60 and 120 bytes fall before its end. The first lands inside
  // IHDR, which ends at 33, the others behind it.
  const std::string larger_png = test::black_png(1000, 1000);
  // `frame` is where the ff c0 marker starts: height is at +5, width at +7, the component count at
  // +9, and the frame ends at +19. Its length is thus 17, enough for three components (8 + 3 × 3);
  // setting +9 to 4 would need 20. `png_end` is where IEND starts, a chunk of 12 bytes without
  // data.
  const std::size_t frame = jpeg.find(from_hex("ffc0")), png_end = png.size() - 12;
  // From the image's separator ',' up to the one-byte trailer, which is left out, so it can be
  // appended as a second image. The search takes the first ',' in the file, so no earlier byte of
  // the GIF may have that value.
  const std::string gif_image = gif.substr(gif.find(','), gif.size() - 1 - gif.find(','));
  // Without the 12 bytes of the RIFF header, so the chunk's payload starts at 8 and `webp_of` can
  // wrap it with a fresh size.
  const std::string lossy_chunk = test::webp_lossy_picture().substr(12);
  // The size rows pin two separate limits. 16384 × 16384 and 32768 × 8192 are both 268,435,456
  // pixels and pass, while one row more fails. 1,000,001 × 268 is 268,000,268 pixels, below that
  // limit, so it is refused for its side being longer than a million.
  struct Case {
    // A GIF needs one whole image, not its trailer: without the trailer it still passes, but a
    // trailer with no image before it does not. In the image descriptor width and height are at +5
    // and +7 from ',', lowest byte first, so 20 4e twice means 20000 × 20000, past the pixel limit
    // whatever the screen says.
    const char* what;
    // The lossy rows change the frame tag at 8, whose lowest bit marks an inter frame, the next
    // three the version, the next one a shown frame, and the rest the first partition's size. So
    // d1 is an inter frame, d8 has version 4, c0 is not shown, and f0 ff 01 claims a partition of
    // 4095 bytes. In the lossless chunk the version is the top three bits of byte 12, so 20 there
    // makes it 1.
    std::string bytes;
    // For WebP the RIFF size decides: past the end of the file it means CutShort, but too small
    // for its chunk it means NotPicture, and bytes behind it are ignored. An extended file is
    // walked chunk by chunk, so a lone "EXIF" counted in its size, four of the eight bytes of a
    // chunk header, is refused, while "xy" behind a simple image passes.
    PictureHeader want;
  } cases[] = {
      {"png at the pixel limit", test::black_png(16384, 16384), PictureHeader::Picture},
      {"wide png at the pixel limit", test::black_png(32768, 8192), PictureHeader::Picture},
      {"png one row past the pixel limit", test::black_png(16384, 16385), PictureHeader::NotPicture},
      {"whole png of 30,000 × 30,000", test::black_png(30000, 30000), PictureHeader::NotPicture},
      {"png a million pixels wide", test::black_png(1'000'000, 268), PictureHeader::Picture},
      {"png a pixel wider", test::black_png(1'000'001, 268), PictureHeader::NotPicture},
      {"png a pixel higher than a million", test::black_png(268, 1'000'001), PictureHeader::NotPicture},
      {"png of 100,000 × 100,000 in 45 bytes",
       png.substr(0, 8) + test::detail::png_chunk("IHDR", from_hex("000186a0000186a00802000000")) + png.substr(png_end),
       PictureHeader::NotPicture},
      {"png of its header and end, no data", png.substr(0, 33) + png.substr(png_end), PictureHeader::NotPicture},
      {"png cut at 30 bytes", larger_png.substr(0, 30), PictureHeader::CutShort},
      {"png cut at 60 bytes", larger_png.substr(0, 60), PictureHeader::CutShort},
      {"png cut at 120 bytes", larger_png.substr(0, 120), PictureHeader::CutShort},
      {"png without its end", png.substr(0, png_end), PictureHeader::CutShort},
      {"png with bytes after its end", png + "trailing", PictureHeader::Picture},
      {"palette png without its palette", png.substr(0, 33) + png.substr(48), PictureHeader::NotPicture},
      {"png whose depth its colour type does not allow", png.substr(0, 25) + '\x02' + png.substr(26),
       PictureHeader::NotPicture},
      {"png of an unknown compression method", png.substr(0, 26) + '\x01' + png.substr(27), PictureHeader::NotPicture},
      {"png of an unknown interlace method", png.substr(0, 28) + '\x02' + png.substr(29), PictureHeader::NotPicture},
      {"png of a chunk longer than the format allows", png.substr(0, 48) + from_hex("80000000") + "IDAT",
       PictureHeader::NotPicture},
      {"gif87a of a 1×1 screen in 13 bytes", std::string("GIF87a\x01\x00\x01\x00\x00\x00\x00", 13),
       PictureHeader::CutShort},
      {"gif without its trailer", gif.substr(0, gif.size() - 1), PictureHeader::Picture},
      {"gif of its screen and an extension, no image", gif.substr(0, gif.find(',')), PictureHeader::CutShort},
      {"gif cut in its image's data", gif.substr(0, gif.size() - 3), PictureHeader::CutShort},
      {"gif of two images", gif.substr(0, gif.size() - 1) + gif_image + ";", PictureHeader::Picture},
      {"gif of no image", gif.substr(0, gif.find(',')) + ";", PictureHeader::NotPicture},
      {"gif of an unknown block", gif.substr(0, gif.find(',')) + "x" + gif.substr(gif.find(',')),
       PictureHeader::NotPicture},
      {"gif whose image reaches far past its screen",
       gif.substr(0, gif.find(',') + 5) + from_hex("204e204e") + gif.substr(gif.find(',') + 9),
       PictureHeader::NotPicture},
      {"webp whose RIFF size says 0xFFFFFFFF", "RIFF" + u32le(0xFFFFFFFF) + test::webp_picture().substr(8),
       PictureHeader::NotPicture},
      {"webp whose RIFF size says 4", "RIFF" + u32le(4) + test::webp_picture().substr(8), PictureHeader::NotPicture},
      {"webp whose RIFF size runs past the file", "RIFF" + u32le(100) + test::webp_picture().substr(8),
       PictureHeader::CutShort},
      {"webp whose chunk runs past its RIFF size", "RIFF" + u32le(20) + test::webp_picture().substr(8),
       PictureHeader::NotPicture},
      {"webp with bytes after its RIFF size", test::webp_picture() + "trailing", PictureHeader::Picture},
      {"riff file of another form around a webp image", "RIFF" + u32le(0x1e) + "WAVE" + lossless_chunk(),
       PictureHeader::NotPicture},
      {"extended webp whose RIFF size counts half a chunk more",
       "RIFF" + u32le(static_cast<std::uint32_t>(4 + 18 + lossless_chunk().size() + 4)) + "WEBP" + vp8x(2, 1) +
           lossless_chunk() + "EXIF",
       PictureHeader::NotPicture},
      {"webp whose RIFF size counts bytes after its image that are no chunk",
       "RIFF" + u32le(0x1e + 2) + test::webp_picture().substr(8) + "xy", PictureHeader::Picture},
      {"lossless webp of its signature only, 25 bytes", webp_of("VP8L" + u32le(5) + from_hex("2f01000000")),
       PictureHeader::NotPicture},
      {"lossless webp of an unknown version",
       webp_of(lossless_chunk().substr(0, 12) + '\x20' + lossless_chunk().substr(13)), PictureHeader::NotPicture},
      {"lossy webp whose first partition is longer than its chunk",
       webp_of(lossy_chunk.substr(0, 8) + from_hex("f0ff01") + lossy_chunk.substr(11)), PictureHeader::NotPicture},
      {"lossy webp of an inter frame", webp_of(lossy_chunk.substr(0, 8) + '\xd1' + lossy_chunk.substr(9)),
       PictureHeader::NotPicture},
      {"lossy webp of an unknown version", webp_of(lossy_chunk.substr(0, 8) + '\xd8' + lossy_chunk.substr(9)),
       PictureHeader::NotPicture},
      {"lossy webp of a frame not to be shown", webp_of(lossy_chunk.substr(0, 8) + '\xc0' + lossy_chunk.substr(9)),
       PictureHeader::NotPicture},
      {"extended webp", webp_of(vp8x(2, 1) + lossless_chunk()), PictureHeader::Picture},
      {"extended webp of a lossy image", webp_of(vp8x(2, 1) + lossy_chunk), PictureHeader::Picture},
      {"extended webp of a canvas at the pixel limit", webp_of(vp8x(16384, 16384) + lossless_chunk()),
       PictureHeader::Picture},
      {"extended webp of a canvas past the pixel limit", webp_of(vp8x(20000, 20000) + lossless_chunk()),
       PictureHeader::NotPicture},
      {"extended webp whose header is too short for a canvas", webp_of("VP8X" + u32le(0) + lossless_chunk()),
       PictureHeader::NotPicture},
      {"extended webp of two VP8X chunks", webp_of(vp8x(2, 1) + vp8x(2, 1) + lossless_chunk()),
       PictureHeader::NotPicture},
      {"extended webp of no image", webp_of(vp8x(2, 1) + "EXIF" + u32le(2) + "II"), PictureHeader::NotPicture},
      {"animated webp",
       webp_of(vp8x(2, 1, '\x02') + "ANIM" + u32le(6) + std::string(6, '\0') + "ANMF" +
               u32le(static_cast<std::uint32_t>(16 + lossless_chunk().size())) + std::string(16, '\0') +
               lossless_chunk()),
       PictureHeader::Picture},
      {"animated webp of no frame", webp_of(vp8x(2, 1, '\x02') + "ANIM" + u32le(6) + std::string(6, '\0')),
       PictureHeader::NotPicture},
      {"extended webp cut in its image", webp_of(vp8x(2, 1) + lossless_chunk()).substr(0, 50), PictureHeader::CutShort},
      {"jpeg whose frame is too short for its components", jpeg_with(frame + 9, '\x04'), PictureHeader::NotPicture},
      {"jpeg as wide as a jpeg decoder takes",
       jpeg.substr(0, frame + 5) + from_hex("0001ffdc") + jpeg.substr(frame + 9), PictureHeader::Picture},
      {"jpeg a pixel wider", jpeg.substr(0, frame + 5) + from_hex("0001ffdd") + jpeg.substr(frame + 9),
       PictureHeader::NotPicture},
      {"jpeg past the pixel limit", jpeg.substr(0, frame + 5) + from_hex("ffffffff") + jpeg.substr(frame + 9),
       PictureHeader::NotPicture},
      {"jpeg without its end", jpeg.substr(0, jpeg.size() - 2), PictureHeader::CutShort},
      {"jpeg cut in its scan", jpeg.substr(0, jpeg.size() - 4), PictureHeader::CutShort},
      {"jpeg of a frame and no scan", jpeg.substr(0, frame + 19) + from_hex("ffd9"), PictureHeader::NotPicture},
      {"jpeg with bytes after its end", jpeg + "trailing", PictureHeader::Picture},
      {"jpeg with a restart marker between segments", jpeg.substr(0, 20) + from_hex("ffd0") + jpeg.substr(20),
       PictureHeader::Picture},
      {"jpeg whose scan holds restart markers and stuffed bytes",
       jpeg.substr(0, jpeg.size() - 2) + from_hex("12ff0034ffd012ff0034ffd9"), PictureHeader::Picture},
      {"jpeg whose scan ends in fill bytes", jpeg.substr(0, jpeg.size() - 2) + from_hex("ffffffd9"),
       PictureHeader::Picture},
  };
  // The JPEG scan rows hold ff 00, a data byte ff with its stuffed zero, and ff d0, a restart
  // marker; neither ends the scan, and extra ff bytes may stand before the final ff d9. A scan
  // that stops without that end marker is CutShort, whereas an end marker straight after the
  // frame, with no scan, is NotPicture. The widths ff dc and ff dd are 65500 and 65501, on either
  // side of the JPEG limit.
  for (const auto& c : cases) EXPECT_STREQ(name_of(read_picture_header(c.bytes)), name_of(c.want)) << c.what;
}
