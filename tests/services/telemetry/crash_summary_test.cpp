/*
 * Follows the summary of the last crash from its making to its reading back. Front-end errors come
 * in through telemetry_record_error_body and panics through the installed hook, and both end in
 * logs/last-crash.json under the data folder, where a newer summary replaces the older one.
 * Reading gives nothing when the file is missing or cannot be read, while clearing counts a
 * missing file as done. The panic hook is shared by the whole process, so HookScope puts the
 * earlier one back after each test that installs it.
 */
#include <gtest/gtest.h>

#include "services/telemetry/crash_summary.h"
#include "support/temp_dir.h"
#include "util/panic.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Installs the crash hook for one test and restores the hook before it.
class HookScope {
 public:
  // The recorder goes in before the crash hook, so that the crash hook finds it as the previous
  // hook and forwards to it. In the other order the recorder would replace the crash hook and no
  // summary would be written.
  explicit HookScope(const fs::path& data_dir) {
    saved_ = set_panic_hook([this](const PanicInfo& info) { forwarded.push_back(info.message); });
    install_panic_hook(data_dir);
  }
  // The recorder's lambda holds a pointer to this object, so the hook must be replaced before the
  // object's members are destroyed; the destructor body runs ahead of that.
  ~HookScope() { set_panic_hook(saved_); }
  std::vector<std::string> forwarded;

 private:
  PanicHook saved_;
};

}  // namespace

TEST(CrashSummary, FileAndReplyForms) {
  CrashSummary s{1700000000123, "frontend_error", "2.0.0-beta.2", "windows", std::nullopt, "[E] Lỗi \"x\""};
  EXPECT_EQ(crash_summary_file_form(s),
            "{\n  \"timestampMs\": 1700000000123,\n  \"source\": \"frontend_error\",\n"
            "  \"appVersion\": \"2.0.0-beta.2\",\n  \"platform\": \"windows\",\n  \"location\": null,\n"
            "  \"message\": \"[E] Lỗi \\\"x\\\"\"\n}");
  EXPECT_EQ(crash_summary_reply_form(s),
            "{\"timestampMs\":1700000000123,\"source\":\"frontend_error\",\"appVersion\":\"2.0.0-beta.2\","
            "\"platform\":\"windows\",\"location\":null,\"message\":\"[E] Lỗi \\\"x\\\"\"}");
  // The round trip also shows that a location written as null reads back as absent.
  EXPECT_EQ(parse_crash_summary(crash_summary_file_form(s)), s);
}

TEST(CrashSummary, ReadingRules) {
  // Holds the required fields apart from the timestamp, with no comma at either end, so a case can
  // put it before or after other fields.
  const std::string tail = R"("source":"s","appVersion":"v","platform":"p","message":"m")";
  // The timestamp must be a whole number within the signed 64-bit range: both limits pass, one
  // step beyond either fails, and so do 1.5, 1e3 and a quoted 5. Unknown fields are ignored, but a
  // repeated known field, text after the object or invalid UTF-8 refuses the whole summary.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{\"timestampMs\":5," + tail + ",\"extra\":{\"a\":[1]}}", true},
      {" \r\n\t{\"timestampMs\":5," + tail + "}\n ", true},
      {"{" + tail + ",\"timestampMs\":-9223372036854775808,\"location\":\"a.rs:1\"}", true},
      {"{\"timestampMs\":9223372036854775807," + tail + "}", true},
      {"{\"timestampMs\":1.5," + tail + "}", false},
      {"{\"timestampMs\":1e3," + tail + "}", false},
      {"{\"timestampMs\":\"5\"," + tail + "}", false},
      {"{\"timestampMs\":-9223372036854775809," + tail + "}", false},
      {"{\"timestampMs\":9223372036854775808," + tail + "}", false},
      {"{\"timestampMs\":5," + tail + ",\"message\":\"again\"}", false},
      {"{\"timestampMs\":5," + tail + "} x", false},
      {"{\"timestampMs\":5,\"source\":\"s\",\"appVersion\":\"v\",\"platform\":\"p\"}", false},
      {"{\"timestampMs\":5," + tail + ",\"location\":3}", false},
      {"[]", false},
      {"{\"timestampMs\":5,\"source\":\"\xff\",\"appVersion\":\"v\",\"platform\":\"p\",\"message\":\"m\"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_crash_summary(c.text).has_value(), c.valid) << c.text;
  auto absent = parse_crash_summary("{\"timestampMs\":5," + tail + "}");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->location, std::nullopt);
}

TEST(CrashSummary, FrontendErrorRecords) {
  TempDir dir;
  // The module, trimmed and cut to 64 characters, becomes the location, or none when blank. The
  // code is trimmed, cut to 48 and put in brackets, and left out with its brackets when empty; the
  // detail is cut to 400. "[E_X] " keeps its last space, so the joined message is not trimmed
  // again.
  struct Case {
    std::string module, code, detail;
    std::optional<std::string> location;
    std::string message;
  } cases[] = {
      {"   ", "", "hỏng ở gv@truong.vn", std::nullopt, "hỏng ở [email]"},
      {"board", "E_X", "", "board", "[E_X] "},
      {"", "", "", std::nullopt, ""},
      {std::string(100, 'm'), std::string(60, 'c'), std::string(1000, 'd'), std::string(64, 'm'),
       "[" + std::string(48, 'c') + "] " + std::string(400, 'd')},
      {" /home/gv/app.js ", " UNCAUGHT ", "\tx\n", "/home/[user]/app.js", "[UNCAUGHT] x"},
  };
  for (const auto& c : cases) {
    auto s = telemetry_record_error_body(dir.path(), c.module, c.code, c.detail, 42);
    ASSERT_TRUE(s) << c.detail;
    EXPECT_EQ(s->location, c.location);
    EXPECT_EQ(s->message, c.message);
    EXPECT_EQ(s->source, "frontend_error");
    EXPECT_EQ(s->timestamp_ms, 42);
    // Written even though "logs" did not exist before the first record.
    EXPECT_EQ(last_crash_read(dir.path()), s);
  }
  EXPECT_FALSE(fs::exists(dir / "logs/last-crash.json.tmp"));
}

TEST(CrashSummary, StoreFailuresAndClear) {
  TempDir dir;
  // A file where the folder "logs" must go.
  { std::ofstream(dir / "logs") << "x"; }
  auto failed = telemetry_record_error_body(dir.path(), "m", "c", "d", 1);
  ASSERT_FALSE(failed);
  fs::remove(dir / "logs");

  // Clearing succeeds here with even the logs folder gone; the later repeat does so with the
  // folder present.
  EXPECT_TRUE(last_crash_clear(dir.path()));
  ASSERT_TRUE(telemetry_record_error_body(dir.path(), "m", "c", "d", 1));
  EXPECT_TRUE(last_crash_clear(dir.path()));
  EXPECT_FALSE(last_crash_read(dir.path()));
  EXPECT_TRUE(last_crash_clear(dir.path()));

  // A folder in place of the file cannot be read, nor removed as a file.
  fs::create_directories(dir / "logs/last-crash.json/x");
  EXPECT_FALSE(last_crash_read(dir.path()));
  EXPECT_FALSE(last_crash_clear(dir.path()));
}

TEST(CrashSummary, PanicHookRecordsAndChains) {
  TempDir dir;
  HookScope hook(dir.path());
  std::string built = "chỉ mục lệch: " + std::to_string(7) + " dòng";
  // The offset counts down to the panic call, so these lines must stay together: a line added
  // between them breaks the location check below.
  const int raised_at = __LINE__ + 2;
  try {
    panic(built);
  } catch (const std::exception& e) {
    report_panic_info(panic_info(e.what(), e));
  }
  // Exactly one message shows that raising the panic does not run the hook by itself; the report
  // after the catch does.
  ASSERT_EQ(hook.forwarded, std::vector<std::string>{built});
  auto s = last_crash_read(dir.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->source, "core_panic");
  EXPECT_EQ(s->platform, "windows");
  EXPECT_EQ(s->app_version, "2.0.0-beta.2");
  EXPECT_EQ(s->message, built);
  ASSERT_TRUE(s->location);
  // Only the end is compared, since the folders before the file name depend on how the build names
  // its sources.
  EXPECT_TRUE(s->location->ends_with("crash_summary_test.cpp:" + std::to_string(raised_at))) << *s->location;

  // A front-end record replaces the panic's summary.
  ASSERT_TRUE(telemetry_record_error_body(dir.path(), "ui", "", "x", 2));
  EXPECT_EQ(last_crash_read(dir.path())->source, "frontend_error");
}

TEST(CrashSummary, PanicTextsAreRedactedThenCut) {
  std::string message = "gv@truong.vn " + std::string(1000, 'x');
  // The mask "[email] " takes 8 of the 400 characters, which leaves 392 for the x's. Cutting first
  // would keep the 13 characters of the address and its space, and so only 387 x's. In the path,
  // the user name is masked whole, its space included.
  auto s = panic_summary(PanicInfo{message, "C:\\Users\\Giao Vien\\src\\lib.rs", 12}, 3);
  EXPECT_EQ(s.location, "C:\\Users\\[user]\\src\\lib.rs:12");
  EXPECT_EQ(s.message, "[email] " + std::string(392, 'x'));
}

TEST(CrashSummary, UnwritableSummaryStillReachesPreviousHook) {
  TempDir dir;
  { std::ofstream(dir / "logs") << "x"; }
  HookScope hook(dir.path());
  report_panic("disk gone");
  EXPECT_EQ(hook.forwarded, std::vector<std::string>{"disk gone"});
  EXPECT_FALSE(last_crash_read(dir.path()));
}
