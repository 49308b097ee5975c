// The question command end to end against a fake provider on 127.0.0.1:
// consent, the gate, the watch (answer, cancel, deadline), the registry
// entry removed whatever the outcome, and no key in the log.
#include <gtest/gtest.h>

#include <future>

#include "lib/core.h"
#include "services/index_db/settings.h"
#include "support/fake_clock.h"
#include "support/gate.h"
#include "support/local_server.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using vellora::test::Gate;
using vellora::test::LocalServer;
using vellora::test::TempDir;

namespace {

// Both providers get this same key, so a test can look for it in the request headers and in the
// log.
constexpr const char* kKey = "sk-live-7Hq2Lm9Xc4Vb1Nz8";

// Points both provider addresses of a real Core at one local server. Its handlers keep the last
// request's key header and body and count the calls, so a test can check what was sent as well as
// what was answered. Each test calls start itself, because some need their own Config first.
class AiAsk : public ::testing::Test {
 protected:
  void SetUp() override {
    local.server.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      seen_auth = req.get_header_value("Authorization");
      seen_body = req.body;
      ++calls;
      // Looks through the whole request body, so a prompt of "slow" holds the answer back. arrived
      // opens before the wait, telling the test that the request is here; the answer then stays
      // put until release opens.
      if (req.body.find("slow") != std::string::npos) {
        arrived.open();
        release.wait();
      }
      res.set_content(R"({"choices":[{"message":{"content":"Đáp án: 42"}}]})", "application/json");
    });
    // Here the model is part of the path and is caught by the route's pattern, and the key comes
    // in its own header. The answer is split into "Gem" and "ini", so the core has to join the
    // parts.
    local.server.Post(R"(/v1beta/models/(.+):generateContent)", [this](const httplib::Request& req,
                                                                       httplib::Response& res) {
      seen_auth = req.get_header_value("x-goog-api-key");
      seen_body = req.body;
      seen_model = req.matches[1];
      ++calls;
      res.set_content(R"({"candidates":[{"content":{"parts":[{"text":"Gem"},{"text":"ini"}]}}]})", "application/json");
    });
    local.start();
  }
  // release opens first, since a handler still waiting on it could not return and the server could
  // not wind down. Some tests have opened it already, so a Gate must accept being opened twice.
  // The core goes before the server it talks to.
  void TearDown() override {
    release.open();
    core_.reset();
    local.stop();
  }

  // The addresses are set after the caller's config is taken, so no test can reach a real provider
  // by this route.
  void start(Config config = {}) {
    config.ai_openai_base_url = local.url();
    config.ai_gemini_base_url = local.url();
    auto created = Core::create(dir_.path(), std::make_unique<MemorySecretStore>(), clock_, config);
    ASSERT_TRUE(created) << created.error().message;
    core_ = std::move(*created);
  }
  // Takes raw text, not a json value, so that a test can send bodies such a value could not hold,
  // for example one with a repeated key.
  IpcReply call(const std::string& name, const std::string& body) {
    return core_->invoke_and_wait(IpcRequest{name, body, {}});
  }
  void consent_and_key() {
    ASSERT_EQ(call("ai_consent_set", R"({"granted":true})").body, "true");
    ASSERT_EQ(call("ai_key_set", std::string(R"({"provider":"openai","key":")") + kKey + R"("})").kind,
              IpcReply::Kind::Json);
    ASSERT_EQ(call("ai_key_set", std::string(R"({"provider":"gemini","key":")") + kKey + R"("})").kind,
              IpcReply::Kind::Json);
  }
  // The strings are pasted in without escaping, so they must not contain quotes or backslashes.
  // image is pasted as a JSON value and brings its own quotes: the default is null, and R"("")"
  // stands for an empty string.
  static std::string ask_body(const std::string& id, const std::string& provider, const std::string& prompt,
                              const std::string& image = "null") {
    return R"({"req":{"requestId":")" + id + R"(","provider":")" + provider +
           R"(","model":"m-1","actionKind":"explain","prompt":")" + prompt + R"(","imagePngBase64":)" + image + "}}";
  }
  // Reads a setting from the index directly, holding the library lock until it returns. An empty
  // result means the key is not there, which differs from a stored "0".
  std::optional<std::string> kv(std::string_view key) {
    auto db = core_->state().lock_library();
    return kv_get(**db, key).value();
  }
  std::string log() { return test::read_text(dir_ / "logs/app.log"); }

  Gate arrived, release;
  LocalServer local;
  std::string seen_auth, seen_body, seen_model;
  std::atomic<int> calls{0};
  TempDir dir_;
  std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
  std::unique_ptr<Core> core_;
};

}  // namespace

// Follows one question to each provider, from the request as sent to the answer, the daily count
// and the log.
TEST_F(AiAsk, AnswersFromBothProvidersAndKeepsTheKeyOutOfTheLog) {
  start();
  consent_and_key();
  auto openai = call("ai_ask", ask_body("q1", "openai", "Vì sao?"));
  ASSERT_EQ(openai.kind, IpcReply::Kind::Json) << openai.body;
  auto answer = nlohmann::json::parse(openai.body);
  EXPECT_EQ(answer["text"], "Đáp án: 42");
  EXPECT_EQ(answer["provider"], "openai");
  EXPECT_EQ(answer["model"], "m-1");
  EXPECT_TRUE(answer["latencyMs"].is_number_unsigned());
  // Checked on the raw text, because the parsed value no longer shows which key came first.
  EXPECT_EQ(openai.body.find(R"({"text":)"), 0u);
  EXPECT_EQ(seen_auth, std::string("Bearer ") + kKey);

  // The image is a data URL and has to be taken apart: "image/png" becomes the mime_type and only
  // "QUJD" is sent as data, after the prompt's text.
  auto gemini = call("ai_ask", ask_body("q2", "gemini", "Ảnh này?", R"("data:image/png;base64,QUJD")"));
  ASSERT_EQ(gemini.kind, IpcReply::Kind::Json) << gemini.body;
  EXPECT_EQ(nlohmann::json::parse(gemini.body)["text"], "Gemini");
  EXPECT_EQ(seen_auth, kKey);
  EXPECT_EQ(seen_model, "m-1");
  EXPECT_EQ(
      seen_body,
      R"({"contents":[{"parts":[{"text":"Ảnh này?"},{"inline_data":{"data":"QUJD","mime_type":"image/png"}}],"role":"user"}]})");

  EXPECT_EQ(kv("ai.quota.count_today"), "2");
  // An answered question has left the registry, so there is nothing to cancel.
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"q1"})").body, "false");
  auto text = log();
  // The searches for the key below would pass on an empty log, so first make sure that it has
  // lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
  EXPECT_NE(text.find(R"("cmd":"ai_ask","code":"OK")"), std::string::npos);
  // The key is searched for in two pieces, so a log line holding just its first ten characters or
  // just the rest is found too.
  EXPECT_EQ(text.find(std::string(kKey).substr(0, 10)), std::string::npos);
  EXPECT_EQ(text.find(std::string(kKey).substr(10)), std::string::npos);
}

// Consent comes before the other checks: the empty id and the two other providers would each raise
// something else, yet all four bodies give E_CONSENT.
TEST_F(AiAsk, WithoutConsentNothingIsCountedOrSent) {
  start();
  ASSERT_EQ(call("ai_key_set", std::string(R"({"provider":"openai","key":")") + kKey + R"("})").kind,
            IpcReply::Kind::Json);
  for (const std::string& body : {ask_body("q", "openai", "x"), ask_body("", "openai", "x"),
                                  ask_body("q", "claude_cli", "x"), ask_body("q", "nobody", "x")}) {
    auto r = call("ai_ask", body);
    EXPECT_EQ(r.kind, IpcReply::Kind::Error);
    EXPECT_EQ(nlohmann::json::parse(r.body)["code"], "E_CONSENT") << body;
  }
  EXPECT_EQ(calls.load(), 0);
  // The settings are absent altogether, so the refusal comes before the counter is even started.
  EXPECT_FALSE(kv("ai.quota.count_today"));
  EXPECT_FALSE(kv("ai.quota.day_utc"));
  EXPECT_NE(log().find(R"("cmd":"ai_ask","code":"E_CONSENT")"), std::string::npos);
}

// The question is counted before its id, provider and image are checked: three failing questions
// bring the count to 3, and none reaches the server.
TEST_F(AiAsk, CountedQuestionsStayCountedWhenTheirChecksFail) {
  start();
  consent_and_key();
  // Provider names are matched by case, so "OpenAI" is unknown. The last case passes an empty
  // string as its image, which still counts as a question with an image; only null or leaving it
  // out means none.
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {ask_body("", "openai", "x"), "E_INPUT", "Mã yêu cầu AI không hợp lệ"},
      {ask_body("q", "OpenAI", "x"), "E_INPUT", "Nhà cung cấp AI không được hỗ trợ"},
      {ask_body("q", "claude_cli", "x", R"("")"), "E_UNSUPPORTED",
       "Gói đăng ký chưa nhận ảnh vùng chọn; hãy dùng khoá Gemini hoặc OpenAI cho câu hỏi kèm ảnh"},
  };
  for (const auto& c : cases) {
    auto r = nlohmann::json::parse(call("ai_ask", c.body).body);
    EXPECT_EQ(r["code"], c.code) << c.body;
    EXPECT_EQ(r["message"], c.message) << c.body;
  }
  EXPECT_EQ(kv("ai.quota.count_today"), "3");
  EXPECT_EQ(calls.load(), 0);
  // The empty id was registered and removed again.
  EXPECT_EQ(call("ai_cancel", R"({"requestId":""})").body, "false");
}

TEST_F(AiAsk, CancelDuringASlowAnswerEndsTheQuestionAndLeavesNoEntry) {
  start();
  consent_and_key();
  std::promise<IpcReply> replied;
  // Does not wait for the reply, which leaves this thread free to cancel while the provider holds
  // its answer.
  core_->invoke(IpcRequest{"ai_ask", ask_body("slow-1", "openai", "slow"), {}},
                [&](IpcReply r) { replied.set_value(std::move(r)); });
  // The request has reached the provider, so the question is registered;
  // once cancelled it may end at any moment, so a second cancel could find
  // it running or gone (the registry's own test covers a repeated cancel).
  arrived.wait();
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"slow-1"})").body, "true");
  auto r = replied.get_future().get();  // the provider is still holding its answer
  EXPECT_EQ(r.kind, IpcReply::Kind::Error);
  // A cancelled question shares E_TIMEOUT with an overdue one; the message and detail.cancelled
  // tell them apart.
  EXPECT_EQ(nlohmann::json::parse(r.body),
            nlohmann::json::parse(
                R"({"code":"E_TIMEOUT","message":"Đã huỷ yêu cầu AI","retryable":true,"detail":{"cancelled":true}})"));
  // The entry is already gone when the reply arrives, so the same id now finds nothing.
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"slow-1"})").body, "false");
  release.open();
}

TEST_F(AiAsk, AnOverdueAnswerGivesTheTimeoutText) {
  Config config;
  // The handler holds its answer until release opens at the end of the test, so only this 200 ms
  // limit can end the question.
  config.ai_cloud_watch_ms = 200;
  start(config);
  consent_and_key();
  auto r = call("ai_ask", ask_body("slow-2", "openai", "slow"));
  // There is no detail here, unlike after a cancel, and the seconds named in the text do not
  // follow the configured limit.
  EXPECT_EQ(
      nlohmann::json::parse(r.body),
      nlohmann::json::parse(R"({"code":"E_TIMEOUT","message":"AI không trả lời trong 15 giây","retryable":true})"));
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"slow-2"})").body, "false");
  release.open();
}

// Consent and keys are in place, so the flag switched off in the index is the only thing that
// stops the question.
TEST_F(AiAsk, TheGateRefusesBeforeAnythingIsSent) {
  start();
  consent_and_key();
  {
    // The lock is confined to this block; keeping it while waiting for the command below could
    // leave both waiting for each other.
    auto db = core_->state().lock_library();
    ASSERT_TRUE(kv_set(**db, "remote.flag.ai_enabled", "off", 1));
  }
  auto r = nlohmann::json::parse(call("ai_ask", ask_body("q", "openai", "x")).body);
  EXPECT_EQ(r["code"], "E_QUOTA");
  // E_QUOTA does not by itself mean that the day's questions are used up; the reason says which
  // rule applied.
  EXPECT_EQ(r["detail"]["reason"], "kill_switch");
  EXPECT_EQ(calls.load(), 0);
  // A question stopped by the gate leaves no log line, unlike one refused for lack of consent.
  EXPECT_EQ(log().find(R"("cmd":"ai_ask")"), std::string::npos);
}

TEST_F(AiAsk, TheRequestArgumentIsDecodedStrictly) {
  start();
  // The request may be an object or an array in field order. The object may leave out the image,
  // but the array needs all six places, so five values are refused. A number is not turned into a
  // string, and a repeated key is refused instead of letting one value win.
  struct Case {
    std::string body;
    bool refused;
  } cases[] = {
      {R"({"req":{"requestId":"a","provider":"openai","model":"m","actionKind":"k","prompt":"p"}})", false},
      {R"({"req":["a","openai","m","k","p",null]})", false},
      {R"({"req":["a","openai","m","k","p"]})", true},
      {R"({"req":{"requestId":"a","provider":"openai","model":"m","actionKind":"k"}})", true},
      {R"({"req":{"requestId":1,"provider":"openai","model":"m","actionKind":"k","prompt":"p"}})", true},
      {R"({"req":{"requestId":"a","requestId":"b","provider":"openai","model":"m","actionKind":"k","prompt":"p"}})",
       true},
      {R"({"req":{"requestId":"a","provider":"openai","model":"m","actionKind":"k","prompt":"p","imagePngBase64":5}})",
       true},
      {R"({})", true},
  };
  for (const auto& c : cases) {
    auto r = call("ai_ask", c.body);
    // No consent was given, so the accepted bodies still end in an Error. Only a Refusal shows
    // that decoding itself failed.
    EXPECT_EQ(r.kind == IpcReply::Kind::Refusal, c.refused) << c.body << " -> " << r.body;
  }
}
