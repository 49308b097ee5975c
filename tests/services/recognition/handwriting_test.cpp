// The recognition service over a scripted engine: the checks before the
// engine runs, the mapping of its failures, and how its lines become the
// result.
#include "services/recognition/handwriting.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_ocr_engine.h"

using namespace vellora;
using namespace std::chrono_literals;
using vellora::test::FakeOcrEngine;

namespace {

// 16 MiB, and inclusive: an image of exactly this size is accepted, one byte more is refused.
constexpr std::uint64_t kMaxBytes = 16'777'216;
constexpr const char* kLangMessage =
    "Máy chưa có dữ liệu nhận dạng chữ Tiếng Việt. Hãy cài gói tesseract-ocr-vie (ví dụ: sudo apt install "
    "tesseract-ocr-vie) rồi thử lại; nét viết gốc vẫn được giữ.";

// GoogleTest builds a new fixture for each test, so engine settings do not leak from one to the
// next. The recognizer shares the engine and clock with the test, which lets a test change them
// after construction. It is declared last because it is initialised from the two members above it.
struct Recognition : ::testing::Test {
  std::shared_ptr<FakeOcrEngine> engine = std::make_shared<FakeOcrEngine>(std::vector<std::string>{"x"});
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  HandwritingRecognizer recognizer{engine, clock, kMaxBytes};

  // Success becomes the string "ok", so good and failed results go through the same comparison.
  static nlohmann::json error_json(const Result<HwRecognizeResult>& r) {
    return r ? nlohmann::json("ok") : serialize_app_error(r.error());
  }
};

TEST_F(Recognition, SizeAndLanguageAreCheckedBeforeTheEngineRuns) {
  struct Case {
    std::size_t bytes;
    bool supported;
    std::string expected;
    int recognitions;
  };
  const std::string lang = std::string(R"({"code":"E_LANG_UNAVAILABLE","message":")") + kLangMessage +
                           R"(","retryable":false,"detail":{"lang":"vi-VN"}})";
  // The rows with an unsupported language fix the order of the checks: an empty or oversized image
  // is reported as such even when the language is missing too. The language error shows only once
  // the size is acceptable, at 1 byte and at exactly the limit. The engine runs in the last two
  // rows alone.
  const Case cases[] = {
      {0, true, R"({"code":"E_INPUT","message":"Ảnh nét viết trống","retryable":false})", 0},
      {0, false, R"({"code":"E_INPUT","message":"Ảnh nét viết trống","retryable":false})", 0},
      {kMaxBytes + 1, true, R"({"code":"E_TOO_LARGE","message":"Ảnh nét viết quá lớn","retryable":false})", 0},
      {kMaxBytes + 1, false, R"({"code":"E_TOO_LARGE","message":"Ảnh nét viết quá lớn","retryable":false})", 0},
      {kMaxBytes, false, lang, 0},
      {1, false, lang, 0},
      {kMaxBytes, true, "ok", 1},
      {1, true, "ok", 1},
  };
  for (const auto& c : cases) {
    // One engine serves all the cases, so its counter starts again for each.
    engine->recognitions = 0;
    engine->supported = c.supported;
    auto r = recognizer.hw_recognize_strokes(std::string(c.bytes, 'p'), false);
    auto expected = c.expected == "ok" ? nlohmann::json("ok") : nlohmann::json::parse(c.expected);
    EXPECT_EQ(error_json(r), expected) << c.bytes << " " << c.supported;
    EXPECT_EQ(engine->recognitions, c.recognitions) << c.bytes << " " << c.supported;
    if (c.recognitions) {
      // The engine must receive the image whole, also at the largest size allowed.
      EXPECT_EQ(engine->last_image_size(), c.bytes);
    }
  }
}

TEST_F(Recognition, EngineFailuresBecomeTheLanguageErrorOrOneFixedInputError) {
  // The language marker counts anywhere in the engine's text, but only in capitals. Everything
  // else, the empty text included, becomes the general input error.
  const std::pair<std::string, std::string> cases[] = {
      {"E_LANG_UNAVAILABLE:vi-VN", "E_LANG_UNAVAILABLE"},
      {"model load: E_LANG_UNAVAILABLE later", "E_LANG_UNAVAILABLE"},
      {"e_lang_unavailable", "E_INPUT"},
      {"Không giải mã được ảnh /home/cô/secret.png", "E_INPUT"},
      {"", "E_INPUT"},
  };
  for (const auto& [failure, code] : cases) {
    engine->answer(std::unexpected(failure));
    auto r = recognizer.hw_recognize_strokes("png", true);
    ASSERT_FALSE(r);
    auto j = serialize_app_error(r.error());
    EXPECT_EQ(j["code"], code) << failure;
    EXPECT_EQ(j["retryable"], false);
    if (code == "E_INPUT") {
      // Comparing the full text shows that no detail is added and that the engine's own words,
      // such as the file path above, do not reach the caller.
      EXPECT_EQ(j.dump(), R"({"code":"E_INPUT","message":"Không nhận dạng được ảnh nét viết","retryable":false})");
    } else {
      EXPECT_EQ(j["message"], kLangMessage);
      EXPECT_EQ(j["detail"], nlohmann::json({{"lang", "vi-VN"}}));
    }
  }
}

TEST_F(Recognition, BlankLinesDropAndOnlyTheEndsOfTheTextAreTrimmed) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  // Blank lines go first, the ideographic space U+3000 counting as blank, and the rest are joined
  // with line breaks. Only then is the whole trimmed, so in the fourth case "a" keeps its trailing
  // spaces and "b" both of its own, while the spaces before "a" and the no-break space after "c"
  // go.
  const Case cases[] = {
      {{}, ""},
      {{"", "  ", "\t", "\u3000"}, ""},
      {{"Xin chào"}, "Xin chào"},
      {{"  a  ", "", " b ", "   ", "c\u00a0"}, "a  \n b \nc"},
      {{"\u2003 x", "y \u2003"}, "x\ny"},
      {{"một", "hai"}, "một\nhai"},
  };
  for (const auto& c : cases) {
    engine->answer(c.lines);
    auto r = recognizer.hw_recognize_strokes("png", false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.text);
    // Empty text gives an empty list, not a list holding one empty string.
    EXPECT_EQ(r->candidates, c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
    // The confidence is a constant and does not drop when nothing was recognised.
    EXPECT_EQ(r->confidence, 0.85);
    EXPECT_EQ(r->engine, "windows-ocr");
  }
}

TEST_F(Recognition, TheResultIsWrittenInItsFieldOrderWithTheEnginesTime) {
  engine->answer(std::vector<std::string>{"Xin chào thế giới"});
  // Time passes only while the engine works. The 42.9 ms must come out as 42, so the latency is
  // cut down to whole milliseconds and not rounded.
  engine->during = [&] { clock->advance(42ms + 900us); };
  auto r = recognizer.hw_recognize_strokes("png", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(hw_recognize_result_to_json(*r).dump(),
            R"({"text":"Xin chào thế giới","candidates":["Xin chào thế giới"],"confidence":0.85,)"
            R"("engine":"windows-ocr","latencyMs":42})");
  engine->answer(std::vector<std::string>{});
  // Without the hook the fake clock stands still, which gives the latency of 0 expected next.
  engine->during = nullptr;
  EXPECT_EQ(hw_recognize_result_to_json(*recognizer.hw_recognize_strokes("png", false)).dump(),
            R"({"text":"","candidates":[],"confidence":0.85,"engine":"windows-ocr","latencyMs":0})");
}

TEST_F(Recognition, TheFormulaFlagChangesNothing) {
  engine->answer(std::vector<std::string>{"x + 1 = 2"});
  auto with = recognizer.hw_recognize_strokes("png", true);
  auto without = recognizer.hw_recognize_strokes("png", false);
  ASSERT_TRUE(with && without);
  // This compares the latency as well, which works because no hook moves the clock in either run.
  EXPECT_EQ(hw_recognize_result_to_json(*with), hw_recognize_result_to_json(*without));
}

TEST_F(Recognition, CapabilitiesFollowTheEngine) {
  for (bool supported : {true, false}) {
    engine->supported = supported;
    // Only the Vietnamese flag follows the engine; the other fields are fixed.
    EXPECT_EQ(hw_capabilities_to_json(recognizer.ocr_capabilities()).dump(),
              std::string(R"({"platform":"windows","localEngine":"windows-ocr","supportsVietnameseLocal":)") +
                  (supported ? "true" : "false") +
                  R"(,"supportsTopCandidates":false,"supportsSmartScriptNative":false})");
  }
}

}  // namespace
