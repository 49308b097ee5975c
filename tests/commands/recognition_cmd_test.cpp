// The recognition commands through the dispatcher: with the real Tesseract
// engine for pictures, with a scripted one where the engine's answer is the
// point. The clock stands still, so every `latencyMs` is 0.
#include "commands/recognition_cmd.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/command_fixture.h"
#include "support/fake_ocr_engine.h"
#include "support/temp_dir.h"
#include "util/panic.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::FakeOcrEngine;
using vellora::test::read_text;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Sends hw_recognize and hw_capabilities requests through a running core and checks the replies
// and the codes left in the command log. Each test chooses its engine with start and only then
// sends bytes through recognize, which passes them as a binary body. Where a whole reply is
// compared as a string, the order of its keys is pinned as well as the values.
const fs::path kFixtures = fs::path(VELLORA_SOURCE_DIR) / "tests/fixtures/recognition";
// 16 * 1024 * 1024. A body of exactly this size is still judged as a picture; one byte more is
// refused for its size alone.
constexpr std::size_t kMaxBytes = 16'777'216;

struct RecognitionCommands : test::CommandFixture {
  void start(std::shared_ptr<OcrEngine> engine) { CommandFixture::start({}, nullptr, std::move(engine)); }
  IpcReply recognize(std::string body, std::map<std::string, std::string> headers = {}) {
    // The final true marks the body as binary. The same command sent without it is refused for not
    // being binary, as the first test shows.
    return core->invoke_and_wait(IpcRequest{"hw_recognize", std::move(body), std::move(headers), true});
  }
  IpcReply capabilities() { return call_text("hw_capabilities", "{}"); }
  std::vector<std::string> logged_codes() {
    std::vector<std::string> codes;
    for (const auto& [cmd, code] : logged()) {
      // A line from another command is a failure here, so comparing the codes also shows that
      // nothing else was logged.
      EXPECT_EQ(cmd, "hw_recognize");
      codes.push_back(code);
    }
    return codes;
  }
  static json text_of(const IpcReply& r) {
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << r.body;
    return r.kind == IpcReply::Kind::Json ? json::parse(r.body)["text"] : json();
  }
  static std::string error_of(const IpcReply& r) {
    // The prefix keeps a successful reply from ever matching an expected error and puts its body
    // in the failure message.
    return r.kind == IpcReply::Kind::Error ? r.body : "not an error: " + r.body;
  }
};

TEST_F(RecognitionCommands, PrintedVietnameseIsReadAndEveryRefusalHasItsError) {
  start(nullptr);  // the shipped engine
  auto read = recognize(read_text(kFixtures / "xin_chao.png"), {{"x-formula", "0"}});
  ASSERT_EQ(read.kind, IpcReply::Kind::Json) << read.body;
  auto result = json::parse(read.body);
  EXPECT_EQ(result["text"], "Xin chào thế giới");
  EXPECT_EQ(result["candidates"], json::array({"Xin chào thế giới"}));
  EXPECT_EQ(result["confidence"], 0.85);
  EXPECT_EQ(result["engine"], "windows-ocr");
  // The parser stores a whole number without a minus sign as unsigned, so a negative or fractional
  // latency fails.
  EXPECT_TRUE(result["latencyMs"].is_number_unsigned());

  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"", R"({"code":"E_INPUT","message":"Ảnh nét viết trống","retryable":false})"},
      {std::string(kMaxBytes + 1, '\x89'),
       R"({"code":"E_TOO_LARGE","message":"Ảnh nét viết quá lớn","retryable":false})"},
      {"GIF? no, just text", R"({"code":"E_INPUT","message":"Không nhận dạng được ảnh nét viết","retryable":false})"},
      {std::string(kMaxBytes, '\0'),
       R"({"code":"E_INPUT","message":"Không nhận dạng được ảnh nét viết","retryable":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(recognize(c.body)), c.error) << c.body.size();

  // A JSON call, even one carrying the picture as text, is no picture: it is
  // refused before any job and leaves no log line.
  auto as_json = core->invoke_and_wait(IpcRequest{"hw_recognize", R"({"png":"iVBORw0KGgo="})", {}});
  EXPECT_EQ(error_of(as_json), R"({"code":"E_INPUT","message":"Cần ảnh PNG dạng nhị phân","retryable":false})");
  EXPECT_EQ(logged_codes(), (std::vector<std::string>{"OK", "E_INPUT", "E_TOO_LARGE", "E_INPUT", "E_INPUT"}));
}

TEST_F(RecognitionCommands, AnEmptyTesseractDataFolderMeansVietnameseIsUnavailable) {
  TempDir empty;
  start(make_tesseract_ocr_engine({.data_dir = empty.path()}));
  EXPECT_EQ(capabilities().body, R"({"platform":"windows","localEngine":"windows-ocr","supportsVietnameseLocal":false,)"
                                 R"("supportsTopCandidates":false,"supportsSmartScriptNative":false})");
  // The second body is no picture, yet it gets the language error and not E_INPUT: the missing
  // language is reported before the bytes are judged.
  for (const std::string& body : {read_text(kFixtures / "xin_chao.png"), std::string("not a picture")}) {
    auto r = recognize(body);
    ASSERT_EQ(r.kind, IpcReply::Kind::Error);
    auto e = json::parse(r.body);
    EXPECT_EQ(e["code"], "E_LANG_UNAVAILABLE");
    EXPECT_EQ(e["retryable"], false);
    EXPECT_EQ(e["detail"], json({{"lang", "vi-VN"}}));
  }
  // hw_capabilities writes no line of its own.
  EXPECT_EQ(logged_codes(), (std::vector<std::string>{"E_LANG_UNAVAILABLE", "E_LANG_UNAVAILABLE"}));
}

TEST_F(RecognitionCommands, TheFormulaHeaderNeverChangesTheResult) {
  auto engine = std::make_shared<FakeOcrEngine>(std::vector<std::string>{" x² + 1 "});
  start(engine);
  const std::optional<std::string> values[] = {"1", "0", "true", " 1", "", std::nullopt};
  for (const auto& value : values) {
    std::map<std::string, std::string> headers;
    if (value) headers["x-formula"] = *value;
    auto r = recognize("png", headers);
    // The spaces around the engine's text are trimmed in text and in candidates alike.
    EXPECT_EQ(r.body,
              R"({"text":"x² + 1","candidates":["x² + 1"],"confidence":0.85,"engine":"windows-ocr","latencyMs":0})")
        << value.value_or("absent");
  }
}

TEST_F(RecognitionCommands, TextThatIsNotUtf8StillAnswers) {
  // The literal is split because a hex escape takes in every hex digit after it, so the b would
  // become part of it. The byte 0xFF cannot occur in UTF-8 and comes back as U+FFFD.
  start(
      std::make_shared<FakeOcrEngine>(std::vector<std::string>{"a\xff"
                                                               "b"}));
  EXPECT_EQ(text_of(recognize("png")), "a\uFFFDb");
}

TEST_F(RecognitionCommands, AJobThatDoesNotCompleteIsRetryableAndUnlogged) {
  auto engine = std::make_shared<FakeOcrEngine>();
  engine->during = [] { panic("decoder fell over"); };
  start(engine);
  std::vector<std::string> reported;
  auto previous = set_panic_hook([&](const std::string& m) { reported.push_back(m); });
  auto r = recognize("png");
  // The hook captures a local vector by reference, so it must be put back before the test ends.
  set_panic_hook(previous);
  EXPECT_EQ(error_of(r), R"({"code":"E_IO","message":"Luồng nhận dạng bị dừng","retryable":true})");
  EXPECT_EQ(reported, std::vector<std::string>{"decoder fell over"});
  EXPECT_TRUE(logged().empty());
  // The test still shares the engine with the core, so clearing this lets the next request succeed
  // and shows that the panic did not stop the core from taking jobs.
  engine->during = nullptr;
  EXPECT_EQ(recognize("png").kind, IpcReply::Kind::Json);
  EXPECT_EQ(logged_codes(), std::vector<std::string>{"OK"});
}

}  // namespace
