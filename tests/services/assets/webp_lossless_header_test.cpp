// A lossless WebP's header read as libwebp reads it: what its encoder wrote,
// what libwebp holds for it, and no stream refused that libwebp decodes.
#include "services/assets/webp_lossless_header.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "services/assets/picture_decoder.h"
#include "support/encoded_pictures.h"
#include "support/process_status.h"

using namespace vellora;

namespace {

// RGBA pixels of a kind encoders meet: smooth, noisy, of few colours, or
// regions of each, which encoders code with many groups of codes.
enum class Content { Gradient, Noise, Colours2, Colours12, Colours200, Transparent, Regions };

std::vector<std::uint8_t> pixels(Content content, int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::mt19937 random(7);
  std::vector<std::uint32_t> palette(content == Content::Colours2 ? 2 : content == Content::Colours12 ? 12 : 200);
  for (auto& colour : palette) colour = random();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4];
      std::uint32_t v = 0;
      switch (content) {
        case Content::Gradient:
          v = 0xFF000000u | (x * 255 / width) << 16 | (y * 255 / height) << 8 | ((x + y) & 0xFF);
          break;
        case Content::Noise: v = random() | 0xFF000000u; break;
        case Content::Regions: {
          std::uint32_t tile = static_cast<std::uint32_t>(y / 24 * 97 + x / 24) * 2654435761u;
          std::uint32_t spread = 1u << (tile >> 29), base = tile & 0x00FFFFFF;
          v = 0xFF000000u |
              (base + (random() % spread) * 0x010101u + static_cast<std::uint32_t>(x % 24) * (tile >> 28));
          break;
        }
        case Content::Transparent:
          v = random() % 3 == 0 ? random() : (static_cast<std::uint32_t>(x * 255 / width) << 24 | 0x204080u);
          break;
        default:
          v = palette[(random() % 7 == 0 ? random() : static_cast<std::uint32_t>(x / 3 + y / 5)) % palette.size()];
          break;
      }
      p[0] = static_cast<std::uint8_t>(v >> 16), p[1] = static_cast<std::uint8_t>(v >> 8),
      p[2] = static_cast<std::uint8_t>(v);
      p[3] = static_cast<std::uint8_t>(v >> 24);
    }
  return rgba;
}

struct Encoding {
  bool lossless = true;
  int method = 4;
  bool exact = false;
  int near_lossless = 100;
  int alpha_filtering = 1;
  float quality = 75;  // for a lossless encoder, its effort
};

struct Encoded {
  std::string webp;
  WebPAuxStats stats{};
};

Encoded encode(Content content, int width, int height, const Encoding& how) {
  auto rgba = pixels(content, width, height);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = how.lossless;
  config.method = how.method;
  config.exact = how.exact;
  config.near_lossless = how.near_lossless;
  config.alpha_filtering = how.alpha_filtering;
  config.quality = how.quality;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  WebPPictureImportRGBA(&picture, rgba.data(), width * 4);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  Encoded out;
  picture.stats = &out.stats;
  if (!WebPEncode(&config, &picture)) ADD_FAILURE() << "encoder: " << picture.error_code;
  out.webp.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return out;
}

// The payload of the file's first chunk of this tag.
std::string_view chunk_data(std::string_view webp, std::string_view tag) {
  std::size_t at = webp.find(tag, 12);
  if (at == std::string_view::npos) return {};
  std::uint32_t size = static_cast<unsigned char>(webp[at + 4]) | static_cast<unsigned char>(webp[at + 5]) << 8 |
                       static_cast<unsigned char>(webp[at + 6]) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(webp[at + 7])) << 24;
  return webp.substr(at + 8, size);
}

std::optional<WebpLosslessHeader> header_of(std::string_view vp8l, std::uint32_t width, std::uint32_t height) {
  return read_webp_lossless_header(vp8l, 40, width, height);
}

bool libwebp_decodes(std::string_view webp) {
  int width = 0, height = 0;
  std::uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size(), &width, &height);
  WebPFree(rgba);
  return rgba != nullptr;
}

}  // namespace

// What libwebp's encoder says it wrote (its transforms, palette, colour
// cache and entropy image's precision), for every content and effort, is
// what the header reads; and the picture is taken.
TEST(WebpLosslessHeader, ReadsWhatTheEncoderWrote) {
  struct Case {
    Content content;
    int width, height;
    Encoding how;
  };
  std::vector<Case> cases;
  for (Content content : {Content::Gradient, Content::Noise, Content::Colours2, Content::Colours12, Content::Colours200,
                          Content::Transparent, Content::Regions})
    for (int method = 0; method <= 6; ++method) cases.push_back({content, 97, 61, {.method = method}});
  for (int method : {0, 2, 4}) cases.push_back({Content::Regions, 600, 400, {.method = method, .quality = 100}});
  for (Content content : {Content::Gradient, Content::Noise, Content::Colours12, Content::Transparent}) {
    cases.push_back({content, 1, 1, {}});
    cases.push_back({content, 3, 700, {}});
    cases.push_back({content, 640, 480, {.method = 1}});
    cases.push_back({content, 200, 150, {.exact = true}});
    cases.push_back({content, 200, 150, {.near_lossless = 40}});
  }
  for (const auto& c : cases) {
    auto encoded = encode(c.content, c.width, c.height, c.how);
    std::string what = "content " + std::to_string(static_cast<int>(c.content)) + ", " + std::to_string(c.width) +
                       " × " + std::to_string(c.height) + ", method " + std::to_string(c.how.method);
    auto header = header_of(chunk_data(encoded.webp, "VP8L"), static_cast<std::uint32_t>(c.width),
                            static_cast<std::uint32_t>(c.height));
    ASSERT_TRUE(header.has_value()) << what;
    const WebPAuxStats& stats = encoded.stats;
    EXPECT_EQ(header->transforms, stats.lossless_features) << what;
    EXPECT_EQ(header->colour_cache_bits, stats.cache_bits) << what;
    EXPECT_EQ(header->palette_colours, (stats.lossless_features & 8) ? stats.palette_size : 0) << what;
    if (header->entropy_bits != 0) {
      EXPECT_EQ(header->entropy_bits, stats.histogram_bits) << what;
    }
    EXPECT_GE(header->prefix_groups, 1u) << what;
    EXPECT_EQ(read_picture(encoded.webp), PictureRead::Picture) << what;
  }
}

// A lossy picture's transparency, coded losslessly, is such a stream too, of
// the picture's size without a signature; and it is read, whatever its
// filter, in a still or as an animation's first frame.
TEST(WebpLosslessHeader, ReadsALossyPicturesTransparency) {
  for (int filtering = 0; filtering <= 2; ++filtering)
    for (Content content : {Content::Transparent, Content::Colours12}) {
      auto encoded = encode(content, 160, 90, {.lossless = false, .alpha_filtering = filtering});
      std::string_view alpha = chunk_data(encoded.webp, "ALPH");
      ASSERT_GT(alpha.size(), 1u);
      ASSERT_EQ(alpha[0] & 3, 1) << "the transparency is coded losslessly";
      EXPECT_TRUE(read_webp_lossless_header(alpha.substr(1), 0, 160, 90).has_value()) << filtering;
      EXPECT_EQ(read_picture(encoded.webp), PictureRead::Picture) << filtering;
      std::string frame = encoded.webp.substr(encoded.webp.find("ALPH"));
      EXPECT_EQ(read_picture(test::animated_webp(160, 90, {frame, frame})), PictureRead::Picture) << filtering;
    }
}

// A stream broken anywhere in its header is one libwebp does not decode
// either: every byte of the first 400 of real files (transforms, colour
// caches, an entropy image) changed in each of its bits, and every file cut
// short, is refused by the header only when libwebp refuses it too.
TEST(WebpLosslessHeader, RefusesNoStreamThatLibwebpDecodes) {
  const Encoded files[] = {
      encode(Content::Gradient, 40, 30, {.method = 6}),    encode(Content::Noise, 24, 20, {.method = 4}),
      encode(Content::Colours12, 40, 30, {.method = 5}),   encode(Content::Colours200, 33, 17, {.method = 3}),
      encode(Content::Transparent, 40, 30, {.method = 6}), encode(Content::Colours2, 64, 9, {.method = 0}),
      encode(Content::Regions, 97, 61, {.method = 4}),
  };
  for (const auto& file : files) {
    const std::string& webp = file.webp;
    int width = 0, height = 0;
    ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size(), &width, &height));
    const std::size_t data = webp.find("VP8L") + 8;
    auto agree = [&](const std::string& changed, const std::string& how) {
      if (header_of(std::string_view(changed).substr(data), static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height)))
        return;
      EXPECT_FALSE(libwebp_decodes(changed)) << how;
    };
    for (std::size_t at = data + 5; at < std::min(webp.size(), data + 400); ++at)
      for (int bit = 0; bit < 8; ++bit) {
        std::string changed = webp;
        changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
        agree(changed, "byte " + std::to_string(at) + " bit " + std::to_string(bit));
      }
    for (std::size_t size = data + 5; size < webp.size(); ++size) {
      std::string cut = webp.substr(0, size);
      // The chunk's and the file's sizes say where it ends.
      auto le32 = [](std::size_t v) { return test::detail::u32le(static_cast<std::uint32_t>(v)); };
      cut.replace(4, 4, le32(cut.size() - 8));
      cut.replace(data - 4, 4, le32(cut.size() - data));
      agree(cut, "cut to " + std::to_string(size));
    }
  }
}

// The groups are counted as libwebp counts them: every index up to the
// largest while there are at most 1,000 of them, else those used only.
TEST(WebpLosslessHeader, CountsTheGroupsLibwebpBuildsTablesFor) {
  for (std::uint32_t groups : {1u, 2u, 1000u, 1001u, 60000u}) {
    std::string chunk = test::many_groups_vp8l_chunk(groups);
    auto header = header_of(std::string_view(chunk).substr(8), 1024, 1024);
    ASSERT_TRUE(header.has_value()) << groups;
    EXPECT_EQ(header->prefix_groups, groups);
    EXPECT_EQ(header->entropy_bits, 2);
    // Decoded, the largest would take 0.74 GB here.
    if (groups <= 1001) EXPECT_TRUE(libwebp_decodes(test::webp_of_chunks(chunk))) << groups;
  }
  // Transforms' data and an entropy image of a pixel for each 4 × 4, all of
  // group 0.
  std::string finest = test::finest_side_images_vp8l_chunk(301);
  auto header = header_of(std::string_view(finest).substr(8), 301, 301);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->transforms, 0b11u);
  EXPECT_EQ(header->prefix_groups, 1u);
  EXPECT_TRUE(libwebp_decodes(test::webp_of_chunks(finest)));
}

// What the picture's read is said to hold is at least what libwebp takes
// for it: each read in a child, which measures the most it had mapped.
TEST(WebpLosslessHeader, NamesNoLessMemoryThanLibwebpTakes) {
  const std::string cases[] = {
      test::webp_of_chunks(test::many_groups_vp8l_chunk(20000)),
      test::webp_of_chunks(test::many_groups_vp8l_chunk(1000)),
      encode(Content::Noise, 1500, 1000, {.method = 0}).webp,
      encode(Content::Colours12, 2000, 1000, {.method = 2}).webp,
      test::webp_of_chunks(test::finest_side_images_vp8l_chunk(2048)),
  };
  for (const auto& webp : cases) {
    const std::uint64_t named = picture_read_memory(webp);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    pid_t child = ::fork();
    if (child == 0) {
      long before = test::status_kib("VmPeak");
      bool taken = read_picture(webp) == PictureRead::Picture;
      long grown = test::status_kib("VmPeak") - before;
      std::string line = std::to_string(taken ? grown : -1);
      ::_exit(::write(result[1], line.data(), line.size()) > 0 ? 0 : 1);
    }
    ::close(result[1]);
    char text[32] = {};
    ssize_t got = ::read(result[0], text, sizeof text - 1);
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GT(got, 0);
    long grown_kib = std::stol(text);
    ASSERT_GE(grown_kib, 0) << "not taken";
    EXPECT_LE(static_cast<std::uint64_t>(grown_kib) * 1024, named) << webp.size() << " bytes";
  }
}
