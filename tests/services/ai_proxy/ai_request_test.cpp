// The checks of one question, in their order, with their exact edges; the
// transport here only records what would have been sent.
#include "services/ai_proxy/ai_request.h"

#include <gtest/gtest.h>

using namespace vellora;

namespace {

// The reply has the OpenAI shape whatever was asked, so the cases that expect an answer through it
// use that provider.
class RecordingTransport final : public AiTransport {
 public:
  std::expected<nlohmann::json, AiHttpError> http_post_json(const AiHttpRequest& request) override {
    sent.push_back(request);
    // The hook runs after the request is recorded and before the reply is returned, so a test can
    // act as if during the exchange.
    if (on_send) on_send();
    return nlohmann::json::parse(R"({"choices":[{"message":{"content":"ok"}}]})");
  }
  std::vector<AiHttpRequest> sent;
  std::function<void()> on_send;
};

// The cli lambda captures this, so a Fixture has to stay where it was built; a copy would record
// its calls in the old object.
struct Fixture {
  MemorySecretStore secrets;
  RecordingTransport transport;
  AiCloudEndpoints endpoints{"https://o.example", "https://g.example"};
  std::vector<std::string> cli_calls;
  AiCliAsk cli = [this](std::string_view provider, std::string_view, std::string_view, std::string_view prompt,
                        const CancelFlag&) -> Result<std::string> {
    cli_calls.push_back(std::string(provider) + ":" + std::string(prompt));
    return std::string("tool answer");
  };
  CancelFlag flag = std::make_shared<std::atomic<bool>>(false);

  Result<AiAnswer> ask(const AiRequest& r, bool consent = true) {
    return ai_ask_blocking(consent, AiRoutes{secrets, transport, endpoints, cli}, r, flag);
  }
};

AiRequest base() { return AiRequest{"r1", "openai", "gpt-4o", "explain", "p", std::nullopt}; }

// The unit may take several bytes, which the fill constructor of std::string cannot repeat.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace

TEST(AiRequestChecks, TheFirstFailingCheckDecides) {
  // Several cases carry two faults to prove the order: consent comes before the request id, the id
  // before the prompt length, and prompt length and image size before the model name.
  struct Case {
    std::function<void(AiRequest&)> change;
    bool consent;
    std::string message;  // empty: passes
  } cases[] = {
      {[](AiRequest& r) {
         r.request_id = "";
         r.prompt = repeat("a", 9000);
       },
       false, "Bạn cần đồng ý gửi ảnh vùng chọn tới nhà cung cấp AI trước"},
      {[](AiRequest& r) { r.provider = "claude_cli"; }, false,
       "Bạn cần đồng ý gửi ảnh vùng chọn tới nhà cung cấp AI trước"},
      {[](AiRequest& r) {
         r.request_id = "";
         r.prompt = repeat("a", 9000);
       },
       true, "Mã yêu cầu AI không hợp lệ"},
      {[](AiRequest& r) { r.request_id = std::string(65, 'x'); }, true, "Mã yêu cầu AI không hợp lệ"},
      {[](AiRequest& r) { r.request_id = std::string(64, 'x'); }, true, ""},
      {[](AiRequest& r) {
         // 8,000 letters of three UTF-8 bytes each make 24,000 bytes and still pass, so the limit
         // counts characters, and the model name is what gets refused. With one letter more the
         // prompt is refused first.
         r.prompt = repeat("ệ", 8000);
         r.model = "-bad";
       },
       true, "Tên model không hợp lệ"},
      {[](AiRequest& r) {
         r.prompt = repeat("ệ", 8001);
         r.model = "-bad";
       },
       true, "Câu hỏi quá dài"},
      {[](AiRequest& r) { r.prompt = ""; }, true, ""},
      {[](AiRequest& r) { r.image_png_base64 = std::string(8'388'608, 'A'); }, true, ""},
      {[](AiRequest& r) {
         // The limit is on the encoded text: 8,388,608 base64 characters hold 6,291,456 bytes,
         // that is 6 MiB, and one character more is refused.
         r.image_png_base64 = std::string(8'388'609, 'A');
         r.model = "";
       },
       true, "Ảnh gửi AI vượt 6 MB"},
      {[](AiRequest& r) { r.model = "default"; }, true, ""},
      {[](AiRequest& r) { r.model = "org/m:v1.2_x"; }, true, ""},
      {[](AiRequest& r) { r.model = std::string(80, 'm'); }, true, ""},
      {[](AiRequest& r) { r.model = std::string(81, 'm'); }, true, "Tên model không hợp lệ"},
      {[](AiRequest& r) { r.model = "gpt 4"; }, true, "Tên model không hợp lệ"},
      {[](AiRequest& r) { r.model = "é"; }, true, "Tên model không hợp lệ"},
      {[](AiRequest& r) {
         // An empty image string still counts as an image; only nullopt means none.
         r.provider = "codex_cli";
         r.image_png_base64 = "";
       },
       true, "Gói đăng ký chưa nhận ảnh vùng chọn; hãy dùng khoá Gemini hoặc OpenAI cho câu hỏi kèm ảnh"},
      {[](AiRequest& r) { r.provider = "OpenAI"; }, true, "Nhà cung cấp AI không được hỗ trợ"},
      {[](AiRequest& r) { r.provider = "gemini"; }, true, "Chưa có khoá API cho nhà cung cấp này"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Fixture f;
    // Only openai has a key, so the gemini case gets through the earlier checks and fails on its
    // missing key.
    ASSERT_TRUE(f.secrets.set("byok:openai", "sk-1234567890"));
    auto request = base();
    cases[i].change(request);
    auto r = f.ask(request, cases[i].consent);
    if (cases[i].message.empty()) {
      ASSERT_TRUE(r) << i << ": " << r.error().message;
      EXPECT_EQ(f.transport.sent.size(), 1u) << i;
      continue;
    }
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().message, cases[i].message) << i;
    EXPECT_TRUE(r.error().detail.empty()) << i;
    EXPECT_TRUE(f.transport.sent.empty()) << i;
    EXPECT_TRUE(f.cli_calls.empty()) << i;
  }
}

TEST(AiRequestChecks, KeysAreReadFreshAndUsedUntrimmed) {
  Fixture f;
  // A key of blanks counts as missing, but a real key goes into the header with its trailing
  // space. The second ask sees the new key, so nothing is kept from the first.
  ASSERT_TRUE(f.secrets.set("byok:openai", "   \t"));
  EXPECT_EQ(f.ask(base()).error(), no_key_error());
  ASSERT_TRUE(f.secrets.set("byok:openai", "sk-with-space "));
  auto r = f.ask(base());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "ok");
  EXPECT_EQ(r->provider, "openai");
  EXPECT_EQ(r->model, "gpt-4o");
  EXPECT_EQ(f.transport.sent.at(0).headers.at(0).second, "Bearer sk-with-space ");

  // The command-line route gets the question without any key.
  auto cli = base();
  cli.provider = "agy_cli";
  auto answered = f.ask(cli);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->text, "tool answer");
  EXPECT_EQ(f.cli_calls, std::vector<std::string>{"agy_cli:p"});
}

TEST(AiRequestChecks, ACancelFlagStopsBeforeAndAfterTheExchange) {
  Fixture f;
  ASSERT_TRUE(f.secrets.set("byok:openai", "sk-1234567890"));
  f.flag->store(true);
  EXPECT_EQ(f.ask(base()).error(), cancelled_error());
  EXPECT_TRUE(f.transport.sent.empty());

  // A new fixture is needed because the flag of the first stays set.
  Fixture g;
  ASSERT_TRUE(g.secrets.set("byok:openai", "sk-1234567890"));
  // The flag is set while the request is under way. The reply still arrives, yet the ask ends as
  // cancelled and the text is dropped.
  g.transport.on_send = [&] { g.flag->store(true); };
  auto r = g.ask(base());
  ASSERT_FALSE(r);
  // A cancel is reported under E_TIMEOUT; the cancelled entry in the detail is what marks it.
  EXPECT_EQ(serialize_app_error(r.error()).dump(),
            R"({"code":"E_TIMEOUT","detail":{"cancelled":true},"message":"Đã huỷ yêu cầu AI","retryable":true})");
  EXPECT_EQ(g.transport.sent.size(), 1u);
}

TEST(AiRequestChecks, ProviderTimeouts) {
  // Only the exact lower-case tool names get the long limit; another case or an empty name gets
  // 15.
  for (std::string_view p : {"claude_cli", "codex_cli", "agy_cli"}) EXPECT_EQ(ai_provider_timeout(p).count(), 120);
  for (std::string_view p : {"openai", "gemini", "CLAUDE_CLI", ""}) EXPECT_EQ(ai_provider_timeout(p).count(), 15);
}
