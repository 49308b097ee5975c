/*
 * Runs telemetry_track_event against the fixture's index database and checks the rows left in
 * telemetry_queue. An unlisted name is refused even while the switch in app_kv is off; a listed
 * one is then skipped without touching the queue. When the switch is on, tracking prunes rows past
 * the keeping time, skips a once-only event that still has a row, and stores the payload reduced
 * to its allowed properties, together with an install identifier kept in app_kv. The last test
 * joins the queue's counts with the crash summary file in one status.
 */
#include "services/telemetry/usage_events.h"

#include <gtest/gtest.h>

#include <regex>

#include "services/index_db/settings.h"
#include "services/index_db/telemetry_queue.h"
#include "support/index_fixture.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::IndexTest;

namespace {

// The time is passed in as an argument, so the tests can work out ages to the millisecond without
// a real clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

struct UsageEvents : IndexTest {
  // The result has two levels: an error means the event was refused or the call failed, while the
  // bool inside says whether a row was stored. A check on track(...) itself therefore tests
  // something other than a check on its value().
  Result<bool> track(std::string_view name, const json& payload = json::object(), std::int64_t now = kNow) {
    return telemetry_track_event(db(), name, payload, now);
  }
  std::int64_t rows() { return scalar("SELECT COUNT(*) FROM telemetry_queue"); }
  std::int64_t rows_of(const std::string& name) {
    return scalar("SELECT COUNT(*) FROM telemetry_queue WHERE event_name = '" + name + "'");
  }
  // value() unwraps only the database result; the optional inside stays empty while no identifier
  // has been stored.
  std::optional<std::string> install_id() { return kv_get(db(), kTelemetryInstallIdKey).value(); }
  // Puts a row straight into the queue, past the switch, the pruning and the once-only rule, so a
  // test can choose its age. A failed ASSERT here leaves only this helper, not the test that
  // called it.
  void insert_row(const std::string& id, const std::string& name, std::int64_t at) {
    ASSERT_TRUE(index_insert_telemetry(
        db(), TelemetryRecord{id, name, "vli_0123456789abcdef", "windows", "2.0.0-beta.2", "{}", at}));
  }
};

}  // namespace

TEST(UsageEventProps, KeepsOnlyAllowedPropertiesInByteOrder) {
  // Strings, numbers and booleans are kept, while null, arrays and objects drop their property; a
  // payload that is no object counts as empty. Strings are trimmed before they are cut to 64
  // characters: a space and 100 letters give 64 letters, where cutting first would leave 63. The
  // limit counts characters, not bytes, so 63 x's and "ạ" stay whole at 66 bytes.
  struct Case {
    std::string event;
    json payload;
    std::string stored;
  } cases[] = {
      {"app_install",
       {{"os_major", "  10  "}, {"device_class", "desktop"}, {"extra", 1}},
       R"({"device_class":"desktop","os_major":"10"})"},
      {"first_stroke_aha",
       {{"used_pencil", true}, {"used_beautify", nullptr}, {"elapsed_sec", 12}},
       R"({"elapsed_sec":12,"used_pencil":true})"},
      {"onboarding_complete", {{"selected_mode", json::array({"a"})}, {"elapsed_sec", 2.5}}, R"({"elapsed_sec":2.5})"},
      {"pdf_export_done", {{"page_bucket", {{"x", 1}}}, {"with_ai_sheet", false}}, R"({"with_ai_sheet":false})"},
      {"onboarding_complete", {{"selected_mode", "co.giao@truong.edu.vn"}}, R"({"selected_mode":"[email]"})"},
      {"onboarding_complete", {{"selected_mode", "  "}}, R"({"selected_mode":""})"},
      {"onboarding_complete",
       {{"selected_mode", " " + std::string(100, 'a') + " "}},
       R"({"selected_mode":")" + std::string(64, 'a') + R"("})"},
      {"onboarding_complete",
       {{"selected_mode", std::string(70, 'a') + " "}},
       R"({"selected_mode":")" + std::string(64, 'a') + R"("})"},
      {"onboarding_complete",
       {{"selected_mode", std::string(63, 'x') + "ạb"}},
       R"({"selected_mode":")" + std::string(63, 'x') + R"(ạ"})"},
      {"app_install", json(), "{}"},
      {"app_install", json::array({1}), "{}"},
      {"app_install", json(3), "{}"},
      {"app_install", json("text"), "{}"},
      {"app_install", {{"other", 1}}, "{}"},
  };
  for (const auto& c : cases) {
    auto stored = telemetry_sanitize_payload(c.event, c.payload);
    ASSERT_TRUE(stored) << c.payload.dump();
    EXPECT_EQ(*stored, c.stored) << c.payload.dump();
  }
}

TEST(UsageEventProps, UnlistedNamesAreRefusedByteForByte) {
  // Near misses in case and spacing are refused like unknown names, because the name is neither
  // trimmed nor folded; the message quotes it back unchanged.
  for (std::string name : {"App_install", " app_install", "app_install ", "page_view", ""}) {
    EXPECT_FALSE(telemetry_event_props(name)) << name;
    auto refused = telemetry_sanitize_payload(name, json::object());
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), app_error_input("Sự kiện '" + name + "' không thuộc danh sách 4 sự kiện phễu hợp lệ"));
  }
}

TEST_F(UsageEvents, StoresARowWithItsIdentifiers) {
  ASSERT_TRUE(track("app_install", {{"os_major", " 10 "}}).value());
  auto st = db().prepare(
      "SELECT event_id, event_name, anon_install_id, platform, app_version, payload_json, occurred_at_ms, "
      "sent_at_ms IS NULL FROM telemetry_queue");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value());
  EXPECT_TRUE(std::regex_match(st->text(0).value(), std::regex("evt_[0-9a-f]{32}")));
  EXPECT_EQ(st->text(1).value(), "app_install");
  EXPECT_TRUE(std::regex_match(st->text(2).value(), std::regex("vli_[0-9a-f]{32}")));
  // The row must carry the identifier stored in app_kv, since that is what later events reuse.
  EXPECT_EQ(st->text(2).value(), install_id());
  EXPECT_EQ(st->text(3).value(), "windows");
  EXPECT_EQ(st->text(4).value(), "2.0.0-beta.2");
  EXPECT_EQ(st->text(5).value(), R"({"os_major":"10"})");
  EXPECT_EQ(st->integer(6).value(), kNow);
  EXPECT_EQ(st->integer(7).value(), 1);
}

TEST_F(UsageEvents, OnceOnlyEventsComeBackOnlyAfterTheirRowIsPruned) {
  // The install and first-stroke events are stored once and then skipped with false, not an error;
  // the export event adds a row each time.
  ASSERT_TRUE(track("app_install").value());
  EXPECT_FALSE(track("app_install").value());
  ASSERT_TRUE(track("first_stroke_aha").value());
  EXPECT_FALSE(track("first_stroke_aha").value());
  ASSERT_TRUE(track("pdf_export_done").value());
  ASSERT_TRUE(track("pdf_export_done").value());
  EXPECT_EQ(rows_of("app_install"), 1);
  EXPECT_EQ(rows_of("pdf_export_done"), 2);
  // A later event more than 14 days on prunes them; the install event counts again.
  ASSERT_TRUE(track("onboarding_complete", {}, kNow + kTelemetryKeepMs + 1).value());
  // All four earlier rows are gone and only the new one is left.
  EXPECT_EQ(rows(), 1);
  // The once-only rule rests on the row itself: with the row pruned, no other mark stops the event
  // from being stored again.
  EXPECT_TRUE(track("app_install", {}, kNow + kTelemetryKeepMs + 2).value());
}

TEST_F(UsageEvents, PruneKeepsARowExactlyFourteenDaysOld) {
  // Fourteen days are 14 × 86,400,000 = 1,209,600,000 ms. A row exactly that old stays, and one a
  // single millisecond older goes.
  insert_row("evt_edge", "pdf_export_done", kNow - 1'209'600'000);
  insert_row("evt_older", "pdf_export_done", kNow - 1'209'600'001);
  ASSERT_TRUE(track("pdf_export_done").value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM telemetry_queue WHERE event_id = 'evt_edge'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM telemetry_queue WHERE event_id = 'evt_older'"), 0);
  // At the bottom of the time range the cut-off stops at the smallest value.
  ASSERT_TRUE(track("pdf_export_done", {}, std::numeric_limits<std::int64_t>::min() + 5).value());
}

TEST_F(UsageEvents, SwitchedOffNothingIsReadPrunedOrWritten) {
  // Dated one millisecond after the epoch, this row would be pruned by a call that got that far,
  // so its survival proves that nothing was pruned.
  insert_row("evt_old", "pdf_export_done", 1);
  // Only "off", "0" and "false" switch events off, in any case and with surrounding blanks
  // ignored, the no-break space among them. Other values, even "no" or an empty one, leave them
  // on.
  struct Case {
    std::string stored;
    bool enabled;
  } cases[] = {{" OFF ", false}, {"0", false}, {"False", false}, {"\u00a0off\t", false}, {"", true},
               {"no", true},     {"1", true},  {"true", true},   {"offf", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(kv_set(db(), kTelemetryEnabledKey, c.stored, 1));
    EXPECT_EQ(telemetry_enabled(db()).value(), c.enabled) << c.stored;
    // Tracking while switched on would prune the old row and store an install identifier, both of
    // which the checks below rely on not happening.
    if (c.enabled) continue;
    EXPECT_FALSE(track("pdf_export_done").value());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(install_id(), std::nullopt);
    // An unlisted event is refused all the same.
    EXPECT_FALSE(track("page_view"));
  }
  // With no stored value at all, events are on.
  ASSERT_TRUE(kv_delete(db(), kTelemetryEnabledKey));
  EXPECT_TRUE(telemetry_enabled(db()).value());
}

TEST_F(UsageEvents, InstallIdentifierIsKeptWhileItsLengthFits) {
  // Only the length decides, from 16 to 64 inclusive: sixteen exclamation marks are kept, though
  // no generated identifier looks like that. A value of 15 or 65 characters is replaced by a new
  // one, which is also stored.
  struct Case {
    std::string stored;
    bool kept;
  } cases[] = {{std::string(15, 'x'), false},
               {std::string(16, '!'), true},
               {std::string(64, 'y'), true},
               {std::string(65, 'z'), false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(kv_set(db(), kTelemetryInstallIdKey, c.stored, 1));
    ASSERT_TRUE(track("pdf_export_done").value()) << c.stored;
    // The rows all carry the same time, so the newest is found by its rowid.
    auto used = text("SELECT anon_install_id FROM telemetry_queue ORDER BY rowid DESC LIMIT 1").value();
    if (c.kept) {
      EXPECT_EQ(used, c.stored);
    } else {
      EXPECT_TRUE(std::regex_match(used, std::regex("vli_[0-9a-f]{32}"))) << used;
      EXPECT_EQ(install_id(), used);
    }
  }
}

TEST_F(UsageEvents, StatusCountsRowsAndCarriesTheLastCrash) {
  ASSERT_TRUE(track("app_install").value());
  auto status = telemetry_set_enabled(db(), dir_.path(), false, kNow);
  ASSERT_TRUE(status);
  // Switching off leaves the queue alone: the row stored before is still counted.
  EXPECT_EQ(*status, (TelemetryStatus{false, 1, 0, std::nullopt}));
  EXPECT_EQ(kv_get(db(), kTelemetryEnabledKey).value(), "false");
  EXPECT_EQ(scalar("SELECT updated_at_ms FROM app_kv WHERE k = 'telemetry.enabled'"), kNow);

  // Recording a crash takes only the folder and not the database, so it works while events are
  // switched off.
  auto crash = telemetry_record_error_body(dir_.path(), "board", "E_X", "hỏng", 77);
  ASSERT_TRUE(crash);
  status = telemetry_set_enabled(db(), dir_.path(), true, kNow);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (TelemetryStatus{true, 1, 0, *crash}));
  EXPECT_EQ(telemetry_status_json(*status).dump(),
            R"({"enabled":true,"queuedCount":1,"sentCount":0,"lastCrash":{"timestampMs":77,"source":"frontend_error",)"
            R"("appVersion":"2.0.0-beta.2","platform":"windows","location":"board","message":"[E_X] hỏng"}})");
  ASSERT_TRUE(last_crash_clear(dir_.path()));
  // The status reads the crash file anew on each call, so a cleared summary disappears from it at
  // once.
  EXPECT_EQ(telemetry_status(db(), dir_.path()).value().last_crash, std::nullopt);
}
