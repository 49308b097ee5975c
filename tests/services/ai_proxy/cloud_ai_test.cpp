// The cloud providers against a fake provider on 127.0.0.1: the request
// bodies byte for byte, every failure kind and its error, and where the
// answer text is taken from in each reply shape.
#include "services/ai_proxy/cloud_ai.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "services/ai_proxy/ai_request.h"
#include "support/local_server.h"

using namespace vellora;
using namespace std::chrono_literals;
using vellora::test::LocalServer;

namespace {

// The quotes and Vietnamese letters in the prompt make the expected bodies show that quotes are
// escaped and UTF-8 is left raw. A missing image and an empty one are different inputs.
AiRequest question(std::string provider, std::string model, std::optional<std::string> image = std::nullopt) {
  return AiRequest{"req-1", std::move(provider), std::move(model), "explain", "Giải thích \"x\"", std::move(image)};
}

const AiCloudEndpoints kEndpoints{"https://openai.example", "https://gemini.example", 15s};

}  // namespace

TEST(CloudAiRequests, GoldenBodiesForBothProviders) {
  // nlohmann::json keeps object keys sorted, so the expected bodies are alphabetical whatever
  // order the builder sets them in. The second case passes a JPEG data URL: the text up to the
  // first comma goes, the later comma stays, and the type becomes image/png. For gemini the model
  // goes into the path with slash and colon unescaped, and an empty image still adds an
  // inline_data part.
  struct Case {
    AiRequest request;
    std::string url;
    std::string header;
    std::string body;
  } cases[] = {
      {question("openai", "gpt-4o-mini"), "https://openai.example/v1/chat/completions", "Authorization: Bearer k-1",
       R"({"messages":[{"content":[{"text":"Giải thích \"x\"","type":"text"}],"role":"user"}],"model":"gpt-4o-mini"})"},
      {question("openai", "gpt-4o", "data:image/jpeg;base64,iVBOR,w0K"), "https://openai.example/v1/chat/completions",
       "Authorization: Bearer k-1",
       R"({"messages":[{"content":[{"text":"Giải thích \"x\"","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBOR,w0K"},"type":"image_url"}],"role":"user"}],"model":"gpt-4o"})"},
      {question("gemini", "gemini-2.0-flash"), "https://gemini.example/v1beta/models/gemini-2.0-flash:generateContent",
       "x-goog-api-key: k-1", R"({"contents":[{"parts":[{"text":"Giải thích \"x\""}],"role":"user"}]})"},
      {question("gemini", "tuned/m:v1", "iVBORw0K"), "https://gemini.example/v1beta/models/tuned/m:v1:generateContent",
       "x-goog-api-key: k-1",
       R"({"contents":[{"parts":[{"text":"Giải thích \"x\""},{"inline_data":{"data":"iVBORw0K","mime_type":"image/png"}}],"role":"user"}]})"},
      {question("gemini", "g", ""), "https://gemini.example/v1beta/models/g:generateContent", "x-goog-api-key: k-1",
       R"({"contents":[{"parts":[{"text":"Giải thích \"x\""},{"inline_data":{"data":"","mime_type":"image/png"}}],"role":"user"}]})"},
  };
  for (const auto& c : cases) {
    auto built = build_ai_request(c.request, "k-1", kEndpoints);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->url, c.url);
    // The key header is the only one in the list. The server in the transport tests also sees a
    // Content-Type, so that one is added when sending.
    ASSERT_EQ(built->headers.size(), 1u);
    EXPECT_EQ(built->headers[0].first + ": " + built->headers[0].second, c.header);
    EXPECT_EQ(built->body.dump(), c.body);
    EXPECT_EQ(built->timeout, 15s);
  }
  EXPECT_EQ(build_ai_request(question("OpenAI", "m"), "k", kEndpoints).error().message,
            "Nhà cung cấp AI không được hỗ trợ");
}

TEST(CloudAiReplies, TheAnswerTextComesFromEachProvidersShape) {
  // Blanks around a real answer are kept, but an answer of blanks alone counts as empty. For
  // gemini the texts of the parts are joined, "a" and "b" to "ab", and parts with no text or with
  // a number there are skipped. A field of the wrong kind, such as an object in place of an array,
  // gives the empty error and no exception.
  struct Case {
    std::string provider;
    std::string reply;
    std::optional<std::string> text;  // nullopt: "empty" error
  } cases[] = {
      {"openai", R"({"choices":[{"message":{"content":" Đáp án \n"}}]})", " Đáp án \n"},
      {"openai", R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
      {"openai", R"({"choices":[]})", std::nullopt},
      {"openai", R"({"choices":{"0":1}})", std::nullopt},
      {"openai", R"({"choices":[{"message":{"content":" \t"}}]})", std::nullopt},
      {"openai", R"([1,2])", std::nullopt},
      {"gemini", R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inline_data":{}},{"text":"b"},{"text":7}]}}]})",
       "ab"},
      {"gemini", R"({"candidates":[{"content":{"parts":[{"text":"  "},{"text":"\n"}]}}]})", std::nullopt},
      {"gemini", R"({"candidates":[{"content":{"parts":{"text":"a"}}}]})", std::nullopt},
      {"gemini", R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = extract_ai_text(c.provider, nlohmann::json::parse(c.reply));
    ASSERT_EQ(text.has_value(), c.text.has_value()) << c.reply;
    if (text) EXPECT_EQ(*text, *c.text);
    else EXPECT_EQ(text.error(), (AppError{ErrorCode::Provider, "Nhà cung cấp AI trả kết quả rỗng", true, {}}));
  }
}

class CloudAiTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wanted status is part of the path: "/status429" followed by the OpenAI path matches with
    // 429 as group 1. The body carries a message so the tests can show that none of it reaches the
    // mapped error.
    local.server.Post(R"(/status(\d+)/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content(R"({"error":{"message":"provider's own words"}})", "application/json");
    });
    local.server.Post("/notjson/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>busy</html>", "text/html");
    });
    local.server.Post("/ok/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      seen_auth = req.get_header_value("Authorization");
      seen_type = req.get_header_value("Content-Type");
      seen_body = req.body;
      res.set_content(R"({"choices":[{"message":{"content":"42"}}]})", "application/json");
    });
    // A 307 makes a client that follows it repeat the same POST at /ok and get 42, so following
    // would show up as a success.
    local.server.Post("/moved/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(local.url("/ok/v1/chat/completions"), 307);
    });
    // The wait comes before anything is written, so that the client's deadline ends first.
    local.server.Post("/silent/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      local.held.wait();
      res.set_content("{}", "application/json");
    });
    local.server.Post("/halfway/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      local.answer_halfway(res, "application/json", "{\"choices\":");
    });
    local.start();
  }

  // The base path picks the route, since the OpenAI path is appended to it. The timeout travels
  // through the endpoints into the built request, apart from the 5 s given to the transport.
  std::expected<nlohmann::json, AiHttpError> post(const std::string& base, std::chrono::milliseconds timeout = 15s) {
    AiCloudEndpoints endpoints{local.url(base), local.url(base), timeout};
    auto built = build_ai_request(question("openai", "m"), "sk-secret", endpoints);
    return HttpAiTransport(5s).http_post_json(*built);
  }

  LocalServer local;
  std::string seen_auth, seen_type, seen_body;
};

TEST_F(CloudAiTransport, StatusesAndBadRepliesMapToTheirErrors) {
  auto ok = post("/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(extract_ai_text("openai", *ok).value(), "42");
  EXPECT_EQ(seen_auth, "Bearer sk-secret");
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_body,
            R"({"messages":[{"content":[{"text":"Giải thích \"x\"","type":"text"}],"role":"user"}],"model":"m"})");

  // 401 and 403 share one error, both with 401 in the detail, and it is the only one here that is
  // not retryable. The other error statuses keep their own number. A reply that is not JSON is a
  // format error without a status.
  struct Case {
    std::string base;
    AppError error;
  } cases[] = {
      {"/status401",
       {ErrorCode::NoKey, "Khoá API bị từ chối, hãy kiểm tra lại trong Cài đặt AI", false, {{"status", 401.0}}}},
      {"/status403",
       {ErrorCode::NoKey, "Khoá API bị từ chối, hãy kiểm tra lại trong Cài đặt AI", false, {{"status", 401.0}}}},
      {"/status429", {ErrorCode::Provider, "Nhà cung cấp AI báo vượt hạn mức", true, {{"status", 429.0}}}},
      {"/status500", {ErrorCode::Provider, "Nhà cung cấp AI báo lỗi", true, {{"status", 500.0}}}},
      {"/status404", {ErrorCode::Provider, "Nhà cung cấp AI báo lỗi", true, {{"status", 404.0}}}},
      {"/notjson", {ErrorCode::Provider, "Kết quả AI sai định dạng", true, {}}},
      // A redirect is an answer of its own, never followed.
      {"/moved", {ErrorCode::Provider, "Kết quả AI sai định dạng", true, {}}},
  };
  for (const auto& c : cases) {
    auto r = post(c.base);
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(map_ai_error(r.error()), c.error) << c.base;
  }
}

TEST_F(CloudAiTransport, StallsAndARefusedConnection) {
  // Nothing at all before the deadline: the time-out.
  auto silent = post("/silent", 300ms);
  ASSERT_FALSE(silent);
  // The deadline here was 300 ms, yet the error says 15: neither the message nor timeoutSec
  // follows the timeout of the request.
  EXPECT_EQ(map_ai_error(silent.error()),
            (AppError{ErrorCode::Timeout, "AI không trả lời trong 15 giây", true, {{"timeoutSec", 15.0}}}));
  // The status came, the body stalled: a reply that could not be read.
  auto halfway = post("/halfway", 300ms);
  ASSERT_FALSE(halfway);
  // The same deadline ran out, but once the status has arrived this counts as a format error and
  // not as a time-out.
  EXPECT_EQ(map_ai_error(halfway.error()).message, "Kết quả AI sai định dạng");

  // Starting and stopping a server yields a local address where nothing listens any more. The URL
  // is taken while it still runs.
  LocalServer closed;
  closed.start();
  std::string base = closed.url();
  closed.stop();
  AiCloudEndpoints endpoints{base, base, 15s};
  auto refused = HttpAiTransport(5s).http_post_json(*build_ai_request(question("gemini", "m"), "k", endpoints));
  ASSERT_FALSE(refused);
  EXPECT_EQ(map_ai_error(refused.error()),
            (AppError{ErrorCode::Network, "Không kết nối được tới nhà cung cấp AI", true, {}}));
}
