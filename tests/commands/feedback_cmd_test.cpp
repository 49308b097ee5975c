// The feedback commands through the dispatcher, against a feedback server on
// 127.0.0.1 given through the configuration.
#include "commands/feedback_cmd.h"

#include <gtest/gtest.h>

#include "support/command_fixture.h"
#include "support/fake_feedback_server.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::read_text;
using vellora::test::write_text;

namespace {

// The server is a member, so it exists before SetUp reads its address into the configuration. The
// tests script its next status with answer() and read back what arrived through received().
struct FeedbackCommands : test::CommandFixture {
  test::FakeFeedbackServer server;
  void SetUp() override {
    Config config;
    config.feedback_base_url = server.base();
    start(config);
  }
  // Wraps the fields in the "input" member the command expects. The keys of extra are merged over
  // the defaults, so report({{"rating", 300}}) keeps the valid category and message and only the
  // rating can be at fault.
  static json report(json extra = json::object()) {
    json input = {{"category", "bug"}, {"message", "Không lưu được sổ sau khi chèn ảnh"}};
    input.update(extra);
    return {{"input", input}};
  }
};

}  // namespace

TEST_F(FeedbackCommands, SubmitSendsToTheConfiguredServer) {
  server.answer(201, R"({"id":"fb_1"})");
  auto sent = ok("feedback_submit", report({{"rating", 4}, {"appMode", "board"}}));
  EXPECT_EQ(sent["status"], "sent");
  EXPECT_EQ(sent["feedbackId"], "fb_1");
  auto reply = call("feedback_submit", report());
  // Compared as text, because parsing would hide the member order. No answer was scripted for this
  // second submit, and it still counts as sent, with a null feedbackId.
  EXPECT_TRUE(reply.body.starts_with(R"({"status":"sent","feedbackId":null,"clientId":"vlf_)")) << reply.body;
  auto payload = json::parse(server.received().at(0).body);
  EXPECT_EQ(payload["rating"], 4);
  EXPECT_EQ(payload["context"]["mode"], "board");
  EXPECT_EQ(logged(),
            (std::vector<std::pair<std::string, std::string>>{{"feedback_submit", "OK"}, {"feedback_submit", "OK"}}));
}

TEST_F(FeedbackCommands, UndecodableInputIsRefusedBeforeAnythingHappens) {
  // Written out as text because a json object cannot hold the same key twice.
  std::string dup = R"({"input":{"category":"bug","category":"ux","message":"Không lưu được sổ"}})";
  auto duplicate = call_text("feedback_submit", dup);
  ASSERT_EQ(duplicate.kind, IpcReply::Kind::Refusal);
  EXPECT_NE(duplicate.body.find("duplicate field `category`"), std::string::npos) << duplicate.body;
  for (const auto& args :
       {report({{"rating", 300}}), report({{"includeDiagnostics", nullptr}}), json::object(), json{{"input", "bug"}}}) {
    EXPECT_EQ(call("feedback_submit", args).kind, IpcReply::Kind::Refusal) << args;
  }
  // A refusal comes before any side effect: no request, no log line and no device id file.
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(std::filesystem::exists(data / "feedback_device_id"));
}

TEST_F(FeedbackCommands, QueueListRetryAndClear) {
  EXPECT_EQ(ok("feedback_queue_list"), json::array());
  EXPECT_EQ(ok("feedback_queue_retry"), (json{{"sent", 0}, {"remaining", 0}, {"errors", json::array()}}));
  EXPECT_EQ(ok("feedback_queue_clear"), nullptr);
  // Listing, retrying and clearing an empty queue must not create its file.
  EXPECT_FALSE(std::filesystem::exists(data / "feedback_queue.json"));

  server.answer(429);
  auto queued = ok("feedback_submit", report());
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(queued["queueSize"], 1);
  auto listed = call("feedback_queue_list");
  // ordered_json keeps the members in file order, so the dump can be compared byte for byte with
  // the reply; plain json would sort them.
  EXPECT_EQ(listed.body, nlohmann::ordered_json::parse(read_text(data / "feedback_queue.json")).dump());
  EXPECT_TRUE(listed.body.starts_with(R"([{"clientId":)" + json(queued["clientId"]).dump() + R"(,"category":"bug",)"));

  // This answer serves one retry. The report then stands at two attempts, the submit and this
  // retry, and the next retry meets no scripted failure and sends it.
  server.answer(503);
  auto retried = ok("feedback_queue_retry");
  EXPECT_EQ(retried["sent"], 0);
  EXPECT_EQ(retried["remaining"], 1);
  EXPECT_EQ(ok("feedback_queue_list")[0]["attempts"], 2);
  EXPECT_EQ(ok("feedback_queue_retry"), (json{{"sent", 1}, {"remaining", 0}, {"errors", json::array()}}));
  // Once the last report is sent the file itself goes, rather than staying behind as an empty
  // array.
  EXPECT_FALSE(std::filesystem::exists(data / "feedback_queue.json"));

  server.answer(429);
  ASSERT_EQ(ok("feedback_submit", report())["status"], "queued");
  EXPECT_EQ(ok("feedback_queue_clear"), nullptr);
  EXPECT_EQ(ok("feedback_queue_list"), json::array());
}

TEST_F(FeedbackCommands, ErrorsAreLoggedWithTheirCode) {
  // Unlike 429, a 400 is not queued but returned as an error that must not be retried. The queue
  // path therefore stays free for the folder made below.
  server.answer(400);
  auto refused = call("feedback_submit", report());
  ASSERT_EQ(refused.kind, IpcReply::Kind::Error);
  EXPECT_EQ(
      json::parse(refused.body),
      (json{{"code", "E_INPUT"}, {"message", "Máy chủ từ chối định dạng phản hồi (HTTP 400)."}, {"retryable", false}}));
  // A folder where the queue must be is refused by name, as any file that
  // is no file is.
  std::filesystem::create_directories(data / "feedback_queue.json");
  EXPECT_EQ(call("feedback_queue_list").kind, IpcReply::Kind::Error);
  EXPECT_EQ(logged(), (std::vector<std::pair<std::string, std::string>>{{"feedback_submit", "E_INPUT"},
                                                                        {"feedback_queue_list", "E_INPUT"}}));
}
