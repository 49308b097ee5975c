// The usage-event and crash-summary commands through the dispatcher.
#include "commands/telemetry_cmd.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/command_fixture.h"
#include "support/file_size_limit.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::read_text;

namespace {

// Sends the telemetry commands by name and compares their answers with the queue counts, the
// stored crash summary and the command log. Each test gets a fresh core from SetUp, and within a
// test the rows and log lines add up, so later counts depend on the calls before them. Tests use
// ok where a command must succeed and only its value matters, and call where the kind of reply or
// its exact text is checked.
struct TelemetryCommands : test::CommandFixture {
  void SetUp() override { start(); }
};

}  // namespace

TEST_F(TelemetryCommands, ThePagesStartUpEventIsRecordedOnce) {
  json install = {{"eventName", "app_install"}, {"payload", {{"os_major", "10"}, {"device_class", "desktop"}}}};
  EXPECT_EQ(ok("telemetry_track", install), true);
  // app_install is recorded once: the repeat answers false and adds no row, while pdf_export_done
  // counts each time. That gives 1 + 0 + 1 + 1 = 3 queued below.
  EXPECT_EQ(ok("telemetry_track", install), false);
  EXPECT_EQ(ok("telemetry_track", {{"eventName", "pdf_export_done"}}), true);
  EXPECT_EQ(ok("telemetry_track", {{"eventName", "pdf_export_done"}, {"payload", nullptr}}), true);
  EXPECT_EQ(ok("telemetry_status"),
            (json{{"enabled", true}, {"queuedCount", 3}, {"sentCount", 0}, {"lastCrash", nullptr}}));
  // A call that recorded nothing is still logged as OK, and the status call just made is the fifth
  // line.
  EXPECT_EQ(logged(), (std::vector<std::pair<std::string, std::string>>{{"telemetry_track", "OK"},
                                                                        {"telemetry_track", "OK"},
                                                                        {"telemetry_track", "OK"},
                                                                        {"telemetry_track", "OK"},
                                                                        {"telemetry_status", "OK"}}));
}

TEST_F(TelemetryCommands, UnlistedEventsAreErrorsAndBadArgumentsRefusals) {
  auto unlisted = call("telemetry_track", {{"eventName", "export_pdf"}});
  ASSERT_EQ(unlisted.kind, IpcReply::Kind::Error);
  EXPECT_EQ(json::parse(unlisted.body),
            (json{{"code", "E_INPUT"},
                  {"message", "Sự kiện 'export_pdf' không thuộc danh sách 4 sự kiện phễu hợp lệ"},
                  {"retryable", false}}));
  // Each row has an argument missing or of the wrong type; the string "false" is not taken as a
  // boolean. These are refusals, and unlike the unlisted event above they leave no log line.
  struct Case {
    std::string name;
    json args;
  } refused[] = {
      {"telemetry_track", json::object()},
      {"telemetry_track", {{"eventName", 5}}},
      {"telemetry_set_enabled", {{"enabled", "false"}}},
      {"telemetry_set_enabled", json::object()},
      {"telemetry_record_error", {{"module", "m"}, {"code", "c"}}},
      {"telemetry_record_error", {{"module", "m"}, {"code", 1}, {"detail", "d"}}},
  };
  for (const auto& c : refused) EXPECT_EQ(call(c.name, c.args).kind, IpcReply::Kind::Refusal) << c.args;
  EXPECT_EQ(logged(), (std::vector<std::pair<std::string, std::string>>{{"telemetry_track", "E_INPUT"}}));
}

TEST_F(TelemetryCommands, TheSwitchStopsRecordingAndKeepsRows) {
  ASSERT_EQ(ok("telemetry_track", {{"eventName", "pdf_export_done"}}), true);
  EXPECT_EQ(ok("telemetry_set_enabled", {{"enabled", false}}),
            (json{{"enabled", false}, {"queuedCount", 1}, {"sentCount", 0}, {"lastCrash", nullptr}}));
  EXPECT_EQ(ok("telemetry_track", {{"eventName", "pdf_export_done"}}), false);
  EXPECT_EQ(ok("telemetry_set_enabled", {{"enabled", true}})["enabled"], true);
  EXPECT_EQ(ok("telemetry_track", {{"eventName", "pdf_export_done"}}), true);
  // One row from before the switch and one from after; the call made while it was off added none.
  EXPECT_EQ(ok("telemetry_status")["queuedCount"], 2);
}

TEST_F(TelemetryCommands, FrontEndErrorsBecomeTheCrashSummaryUntilCleared) {
  clock->set_wall_ms(1'700'000'000'123);
  // The answer shows what changes on the way: the module loses its outer spaces, the code goes in
  // brackets before the detail, and the mail address becomes [email].
  auto reply = call("telemetry_record_error", {{"module", " board.ts "}, {"code", "E_X"}, {"detail", "mail a@b.vn"}});
  ASSERT_EQ(reply.kind, IpcReply::Kind::Json);
  EXPECT_EQ(reply.body, R"({"timestampMs":1700000000123,"source":"frontend_error","appVersion":"2.0.0-beta.2",)"
                        R"("platform":"windows","location":"board.ts","message":"[E_X] mail [email]"})");
  EXPECT_EQ(ok("telemetry_status")["lastCrash"], json::parse(reply.body));
  EXPECT_TRUE(read_text(data / "logs/last-crash.json").starts_with("{\n  \"timestampMs\": 1700000000123"));
  // The second round finds no summary left to clear and still succeeds.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok("telemetry_clear_crash"), nullptr);
  EXPECT_EQ(ok("telemetry_status")["lastCrash"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(data / "logs/last-crash.json"));
}

TEST_F(TelemetryCommands, ACrashSummaryThatCannotBeWrittenFailsTheRecord) {
  // Room for the command's log line, not for a summary of a long detail.
  std::optional<test::FileSizeLimit> full(std::in_place, 300);
  auto reply = call("telemetry_record_error", {{"module", ""}, {"code", ""}, {"detail", std::string(400, 'x')}});
  // Lifted before the checks, so the limit covers only the command.
  full.reset();
  ASSERT_EQ(reply.kind, IpcReply::Kind::Error);
  EXPECT_EQ(json::parse(reply.body)["code"], "E_IO");
  EXPECT_EQ(logged().back(), (std::pair<std::string, std::string>{"telemetry_record_error", "E_IO"}));
}
