// Pictures told by their first bytes, whatever their names say.
#include "util/picture_header.h"

#include <gtest/gtest.h>

#include "support/pictures.h"

using namespace vellora;
using test::from_hex;

namespace {

const char* name_of(PictureHeader h) {
  switch (h) {
    case PictureHeader::Picture: return "picture";
    case PictureHeader::NotPicture: return "not a picture";
    case PictureHeader::CutShort: return "cut short";
  }
  return "?";
}

// A JPEG whose frame header follows an application segment of `app_bytes`.
std::string jpeg_after_segment(std::size_t app_bytes) {
  std::string jpeg = test::jpeg_picture();
  std::string segment = from_hex("ffe2") + static_cast<char>((app_bytes + 2) >> 8) +
                        static_cast<char>((app_bytes + 2) & 0xFF) + std::string(app_bytes, 'i');
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace

TEST(PictureHeader, TellsPicturesFromFilesNamedLikeThem) {
  const std::string png = test::png_picture(), jpeg = test::jpeg_picture();
  struct Case {
    const char* what;
    std::string bytes;
    PictureHeader want;
  } cases[] = {
      {"png", png, PictureHeader::Picture},
      {"jpeg", jpeg, PictureHeader::Picture},
      {"gif", test::gif_picture(), PictureHeader::Picture},
      {"lossless webp", test::webp_picture(), PictureHeader::Picture},
      {"lossy webp", test::webp_lossy_picture(), PictureHeader::Picture},
      {"png cut after its header", png.substr(0, 33), PictureHeader::Picture},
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
