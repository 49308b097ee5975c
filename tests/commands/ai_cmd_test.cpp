// The AI key, consent, usage and cancel commands through the dispatcher,
// with their command-log lines; no key ever reaches a reply or the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "lib/core.h"
#include "services/ai_limiter/ai_limiter.h"
#include "services/index_db/settings.h"
#include "services/key_store/key_store.h"
#include "support/failing_secret_store.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::FailingSecretStore;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Sends AI commands to a Core that lives in a temporary folder and checks two results: the reply
// that comes back and the codes that the command log gains. start() has to run first in a test,
// because core_ is null until then, and it lets the test choose the secret store. The clock is
// shared with the Core, so moving it changes the time that commands see. core_ is declared last,
// so it is destroyed before the clock and the folder it was built on.
class AiCommands : public ::testing::Test {
 protected:
  void start(std::unique_ptr<SecretStore> store = std::make_unique<MemorySecretStore>()) {
    auto created = Core::create(dir_.path(), std::move(store), clock_);
    ASSERT_TRUE(created) << created.error().message;
    core_ = std::move(*created);
  }
  IpcReply call(const std::string& name, const std::string& body) {
    return core_->invoke_and_wait(IpcRequest{name, body, {}});
  }
  std::string log() { return test::read_text(dir_ / "logs/app.log"); }
  // Codes come back in file order, so the tests compare order and count together. A line that is
  // not JSON makes parse throw, which fails the test.
  std::vector<std::string> log_codes(std::string_view command) {
    std::vector<std::string> codes;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      if (j["cmd"] == command) codes.push_back(j["code"]);
    }
    return codes;
  }

  TempDir dir_;
  std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
  std::unique_ptr<Core> core_;
};

}  // namespace

TEST_F(AiCommands, KeyRoundTripShowsOnlyTheMask) {
  start();
  const std::string key = "sk-proj-Zq81XwVv0Lk2Hs7p";
  // The two blanks and the \n lie inside the JSON string; in a raw literal \n is a JSON escape
  // that decodes to a newline. The stored key must equal the bare one, so the command trims both
  // ends before it stores.
  auto set = call("ai_key_set", R"({"provider":"openai","key":"  )" + key + R"(\n"})");
  ASSERT_EQ(set.kind, IpcReply::Kind::Json) << set.body;
  EXPECT_EQ(set.body, R"({"provider":"openai","present":true,"masked":"****Hs7p"})");
  EXPECT_EQ(core_->state().secret_store->get("byok:openai").value(), key);

  EXPECT_EQ(call("ai_key_status", R"({"provider":"openai"})").body,
            R"({"provider":"openai","present":true,"masked":"****Hs7p"})");
  EXPECT_EQ(call("ai_key_status", R"({"provider":"gemini"})").body,
            R"({"provider":"gemini","present":false,"masked":null})");
  auto bad = call("ai_key_set", R"({"provider":"Gemini","key":"x y"})");
  EXPECT_EQ(bad.kind, IpcReply::Kind::Error);
  EXPECT_EQ(bad.body, R"({"code":"E_INPUT","message":"Khoá API không hợp lệ","retryable":false})");
  EXPECT_EQ(call("ai_key_delete", R"({"provider":"openai"})").body, "null");
  // No gemini key was ever stored, yet the answer is the same null: deleting an absent key
  // succeeds and logs OK.
  EXPECT_EQ(call("ai_key_delete", R"({"provider":"gemini"})").body, "null");
  EXPECT_EQ(call("ai_key_status", R"({"provider":"openai"})").body,
            R"({"provider":"openai","present":false,"masked":null})");

  // Arguments that do not decode are refused before the body: no log line.
  EXPECT_EQ(call("ai_key_set", R"({"provider":"openai"})").kind, IpcReply::Kind::Refusal);
  EXPECT_EQ(call("ai_key_status", R"({"provider":7})").kind, IpcReply::Kind::Refusal);

  // Three calls were made but two codes are expected: the call without a key was refused while its
  // arguments were decoded.
  EXPECT_EQ(log_codes("ai_key_set"), (std::vector<std::string>{"OK", "E_INPUT"}));
  EXPECT_EQ(log_codes("ai_key_status"), (std::vector<std::string>{"OK", "OK", "OK"}));
  EXPECT_EQ(log_codes("ai_key_delete"), (std::vector<std::string>{"OK", "OK"}));
  // Nothing of the key but its last four characters anywhere in the data folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file()) continue;
    auto bytes = test::read_text(entry.path());
    // The key has 24 characters. These two checks look for characters 0-7 and 8-15 as separate
    // pieces, so a partial copy is caught too; the last four are left out because the mask shows
    // them.
    EXPECT_EQ(bytes.find(key.substr(0, 8)), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(key.substr(8, 8)), std::string::npos) << entry.path();
  }
}

TEST_F(AiCommands, AKeyStoreThatFailsAnswersESecretStoreForEachCommand) {
  start(std::make_unique<FailingSecretStore>());
  // op is the store operation that the command is expected to fail on, and the reply must name it
  // in detail.op.
  struct Case {
    std::string command;
    std::string body;
    std::string op;
  } cases[] = {
      {"ai_key_set", R"({"provider":"gemini","key":"AIzaSyA-0123456789"})", "set"},
      {"ai_key_status", R"({"provider":"gemini"})", "get"},
      {"ai_key_delete", R"({"provider":"openai"})", "delete"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.body);
    EXPECT_EQ(r.kind, IpcReply::Kind::Error) << c.command;
    EXPECT_EQ(
        r.body,
        R"({"code":"E_SECRET_STORE","detail":{"op":")" + c.op +
            R"("},"message":"Không mở được kho khoá của máy tính. Hãy mở khoá (hoặc khởi động) kho khoá của màn hình làm việc, như GNOME Keyring hay KWallet, rồi thử lại.","retryable":false})")
        << c.command;
    // The log grows over the loop, but filtering by command leaves exactly one line for each case.
    EXPECT_EQ(log_codes(c.command), std::vector<std::string>{"E_SECRET_STORE"});
  }
  EXPECT_EQ(log().find("0123456789"), std::string::npos);
}

TEST_F(AiCommands, ConsentIsWrittenUnderTheLibraryLockAndReadBack) {
  start();
  // Nothing has been written yet, so a missing consent row reads as not granted.
  EXPECT_EQ(call("ai_consent_get", "{}").body, "false");
  EXPECT_EQ(call("ai_consent_set", R"({"granted":true})").body, "true");
  EXPECT_EQ(call("ai_consent_get", "{}").body, "true");
  // Moves the time after the grant was written, so the stamp read below can come only from a later
  // write.
  clock_->set_wall_ms(1'800'000'000'000);
  EXPECT_EQ(call("ai_consent_set", R"({"granted":false})").body, "false");
  EXPECT_EQ(call("ai_consent_set", R"({"granted":false})").body, "false");
  EXPECT_EQ(call("ai_consent_get", "{}").body, "false");
  {
    // The guard lives in its own block so that the library lock is released before the next
    // command runs.
    auto db = core_->state().lock_library();
    ASSERT_TRUE(db);
    // Withdrawing consent keeps the row and stores a word in it, rather than deleting it.
    EXPECT_EQ(kv_get(**db, "ai.cloud_consent").value(), "revoked");
    auto st = (*db)->prepare("SELECT updated_at_ms FROM app_kv WHERE k = 'ai.cloud_consent'");
    ASSERT_TRUE(st && st->step().value());
    EXPECT_EQ(st->integer(0).value(), 1'800'000'000'000);
  }
  EXPECT_EQ(call("ai_consent_set", R"({"granted":"yes"})").kind, IpcReply::Kind::Refusal);
  EXPECT_EQ(call("ai_consent_set", "{}").kind, IpcReply::Kind::Refusal);
  EXPECT_EQ(log_codes("ai_consent_set"), (std::vector<std::string>{"OK", "OK", "OK"}));
  EXPECT_EQ(log_codes("ai_consent_get"), (std::vector<std::string>{"OK", "OK", "OK"}));
}

TEST_F(AiCommands, QuotaStatusReportsWithoutCountingAndCancelNeverFails) {
  start();
  // 20,000 whole days of 86,400,000 ms plus one second, which is why dayUtc is 20000 in the
  // expected reply.
  clock_->set_wall_ms(20'000LL * 86'400'000 + 1000);
  {
    auto db = core_->state().lock_library();
    ASSERT_TRUE(db);
    // check() counts one request, which gives usedToday 1 and rpmUsed 1. It is called directly,
    // under the lock, so no AI request has to be sent.
    ASSERT_TRUE(core_->state().ai_limiter.check(**db, clock_->wall_ms()));
    ASSERT_TRUE(kv_set(**db, "remote.flag.ai_enabled", "Off", 1));
  }
  const std::string expected =
      R"({"usedToday":1,"dailyLimit":200,"rpmUsed":1,"rpmLimit":12,"aiEnabled":false,"dayUtc":20000,)"
      R"("minSupportedVersion":null,"maintenanceBanner":null})";
  EXPECT_EQ(call("ai_quota_status", "{}").body, expected);
  // An empty body is taken like {}. The unchanged numbers also show that the first status call did
  // not count as a use.
  EXPECT_EQ(call("ai_quota_status", "").body, expected);
  // A minute later the request has left the per-minute count, while the time is still only 61
  // seconds into day 20000.
  clock_->set_wall_ms(clock_->wall_ms() + 60'000);
  EXPECT_NE(call("ai_quota_status", "{}").body.find(R"("rpmUsed":0)"), std::string::npos);

  auto flag = core_->state().ai_cancels.register_request("req-1").value();
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"other"})").body, "false");
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"req-1"})").body, "true");
  // Cancelling twice still answers true, because the id stays registered until remove() is called;
  // after that the same id answers false.
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"req-1"})").body, "true");
  EXPECT_TRUE(flag->load());
  core_->state().ai_cancels.remove("req-1");
  EXPECT_EQ(call("ai_cancel", R"({"requestId":"req-1"})").body, "false");
  EXPECT_EQ(call("ai_cancel", R"({"requestId":null})").kind, IpcReply::Kind::Refusal);
  // The two false answers are logged as OK as well: an unknown id is a normal result, not an
  // error.
  EXPECT_EQ(log_codes("ai_cancel"), (std::vector<std::string>{"OK", "OK", "OK", "OK"}));
  EXPECT_EQ(log_codes("ai_quota_status"), (std::vector<std::string>{"OK", "OK", "OK"}));
}
