// The Tesseract engine on real pictures, with the Vietnamese model the
// system installs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "platform/ocr_engine.h"
#include "support/temp_dir.h"
#include "util/png_header.h"

using namespace vellora;
using vellora::test::read_text;
using vellora::test::TempDir;

namespace {

// VELLORA_SOURCE_DIR comes from the build, so the pictures are found whatever folder the tests are
// started from.
const std::filesystem::path kFixtures = std::filesystem::path(VELLORA_SOURCE_DIR) / "tests/fixtures/recognition";

std::string fixture(const std::string& name) { return read_text(kFixtures / name); }

// Skips lines of nothing but spaces and tabs and puts "|" between the rest. A blank picture thus
// gives "", and text that was wrongly split in two would show as "Xin chào|thế giới" and fail the
// comparison.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (l.find_first_not_of(" \t") == std::string::npos) continue;
    out += (out.empty() ? "" : "|") + l;
  }
  return out;
}

TEST(TesseractOcrEngine, ReadsPrintedVietnameseInEveryPictureForm) {
  auto engine = make_tesseract_ocr_engine();
  // Checked first, so that a machine without the Vietnamese model stops here instead of failing on
  // each picture's text.
  ASSERT_TRUE(engine->vietnamese_supported());
  struct Case {
    const char* file;
    const char* expected;
  };
  // Ink on a transparent canvas included, whose hidden colour is black, as
  // a canvas exports it.
  const Case cases[] = {
      {"xin_chao.png", "Xin chào thế giới"},
      {"xin_chao_transparent.png", "Xin chào thế giới"},
      {"xin_chao.jpg", "Xin chào thế giới"},
      {"blank.png", ""},
  };
  for (const auto& c : cases) {
    auto lines = engine->recognize_lines(fixture(c.file));
    ASSERT_TRUE(lines) << c.file << ": " << lines.error();
    EXPECT_EQ(joined(*lines), c.expected) << c.file;
  }
}

TEST(TesseractOcrEngine, OverlappingCallsEachGetTheirText) {
  auto engine = make_tesseract_ocr_engine();
  std::string png = fixture("xin_chao.png");
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 3; ++i) {
    // The three runs share one engine and one byte string, both of which outlive the futures read
    // below. A failed run returns its error text, which then shows up in the comparison.
    runs.push_back(std::async(std::launch::async, [&] {
      auto lines = engine->recognize_lines(png);
      return lines ? joined(*lines) : lines.error();
    }));
  }
  for (auto& r : runs) EXPECT_EQ(r.get(), "Xin chào thế giới");
}

TEST(TesseractOcrEngine, WithoutTheVietnameseModelTheLanguageIsUnavailable) {
  TempDir empty;
  // An empty folder stands in for the model folder, so the installed model plays no part. The
  // engine can still be made; the lack shows when it is asked or used.
  auto engine = make_tesseract_ocr_engine({.data_dir = empty.path()});
  EXPECT_FALSE(engine->vietnamese_supported());
  auto lines = engine->recognize_lines(fixture("xin_chao.png"));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), kOcrLangUnavailable);
}

TEST(TesseractOcrEngine, PicturesItCannotReadFailWithoutNamingTheLanguage) {
  auto engine = make_tesseract_ocr_engine();
  std::string png = fixture("xin_chao.png");
  // The PNG signature and the IHDR chunk take 33 bytes, so 60 bytes keep the declared size
  // readable and cut the file off soon after.
  std::string broken_body = png.substr(0, 60);  // a sound header, then nothing
  const std::string cases[] = {"not a picture at all", std::string("\x89PNG\r\n\x1a\n", 8), broken_body,
                               std::string(64, '\0')};
  for (const auto& bytes : cases) {
    auto lines = engine->recognize_lines(bytes);
    ASSERT_FALSE(lines) << bytes.size();
    // A bad picture must not look like a missing model, which is reported through its own error.
    EXPECT_EQ(lines.error().find("E_LANG_UNAVAILABLE"), std::string::npos) << lines.error();
  }
}

TEST(TesseractOcrEngine, TheSizeCapIsJudgedOnTheDeclaredSize) {
  std::string png = fixture("xin_chao.png");
  auto size = png_declared_size(png);
  ASSERT_TRUE(size);
  struct Case {
    std::uint32_t max_width, max_height;
    bool accepted;
  };
  // The cap is inclusive: a picture exactly as large as allowed passes, and one pixel too few on
  // either side alone refuses it.
  const Case cases[] = {
      {size->width, size->height, true},
      {size->width - 1, size->height, false},
      {size->width, size->height - 1, false},
  };
  for (const auto& c : cases) {
    auto engine = make_tesseract_ocr_engine({.max_width = c.max_width, .max_height = c.max_height});
    EXPECT_EQ(engine->recognize_lines(png).has_value(), c.accepted) << c.max_width << "x" << c.max_height;
  }
  // The cap covers JPEG pictures too, whose size stands in another kind of header.
  EXPECT_FALSE(make_tesseract_ocr_engine({.max_width = 559})->recognize_lines(fixture("xin_chao.jpg")));

  // A few dozen bytes that declare a picture of 100,000 by 100,000 pixels.
  std::string huge = png.substr(0, 33);
  // IHDR holds the width at byte 16 and the height at byte 20, both big-endian. The bytes 00 01 86
  // A0 give 65536 + 34304 + 160 = 100000. The chunk's checksum is not renewed, and the refusal
  // must still name the declared size.
  for (int i : {16, 20}) {
    huge[i] = 0;
    huge[i + 1] = 1;
    huge[i + 2] = static_cast<char>(0x86);
    huge[i + 3] = static_cast<char>(0xA0);
  }
  auto refused = make_tesseract_ocr_engine()->recognize_lines(huge);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("100000x100000"), std::string::npos) << refused.error();
}

// The largest picture the front end sends, in colour and 16 bits a channel,
// reads as the same text as its 8-bit grey form.
TEST(TesseractOcrEngine, ColourAndSixteenBitPicturesReadAsGrey) {
  auto engine = make_tesseract_ocr_engine();
  for (const char* name : {"xin_chao.png", "xin_chao_rgba16.png"}) {
    auto lines = engine->recognize_lines(fixture(name));
    ASSERT_TRUE(lines) << name << ": " << lines.error();
    EXPECT_EQ(joined(*lines), "Xin chào thế giới") << name;
  }
}

TEST(TesseractOcrEngine, OpenMpRunsOneThreadAndTheEnvironmentIsLeftAsItWas) {
  // 7 differs from the limit of 1 expected below, so the two checks can tell the caller's
  // environment from the limit OpenMP really runs with.
  setenv("OMP_THREAD_LIMIT", "7", 1);
  auto engine = make_tesseract_ocr_engine();
  ASSERT_TRUE(engine->recognize_lines(fixture("xin_chao.png")));
  EXPECT_STREQ(std::getenv("OMP_THREAD_LIMIT"), "7");
  unsetenv("OMP_THREAD_LIMIT");
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so this has to
  // follow a recognition and cannot load OpenMP by itself. dlclose gives back the reference taken
  // here.
  void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(gomp, nullptr) << "Tesseract loaded without OpenMP";
  auto thread_limit = reinterpret_cast<int (*)()>(dlsym(gomp, "omp_get_thread_limit"));
  ASSERT_NE(thread_limit, nullptr);
  EXPECT_EQ(thread_limit(), 1);
  dlclose(gomp);
}

}  // namespace
