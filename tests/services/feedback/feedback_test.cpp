/*
 * Follows a feedback report from the user's input to the server's answer and, when it has to wait,
 * through the saved queue and its retry. The service checks and redacts the input, builds the
 * payload with the stored device id and recent log lines, and sends it; the kind of answer then
 * decides between sent, queued and refused. A local server records the requests and gives the
 * prepared answers in the order they were set, so a test sets its answers before it calls submit
 * or retry. Queue contents are read from the file, not from the service.
 */
#include "services/feedback/feedback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "support/fake_feedback_server.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using nlohmann::json;
using vellora::test::closed_base;
using vellora::test::FakeFeedbackServer;
using vellora::test::read_text;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

// A fixed time handed to submit, so the creation time of a queued report can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;
const char* kTestBase = "https://feedback-test.example.net/";
// The outcome texts serve three purposes: they are shown to the user, stored as the queued item's
// last error and listed in a retry's errors. Sharing constants keeps these checks in step.
const char* kRateLimited = "Gửi quá nhanh (giới hạn tần suất). Đã lưu vào hàng đợi để gửi lại sau.";
const char* kNoNetwork = "Không có kết nối mạng. Phản hồi đã được lưu cục bộ để gửi lại khi có mạng.";
const char* kSentMessage = "Đã gửi phản hồi thành công. Cảm ơn bạn đã góp ý cho Vellora!";

// The last two values are the time limit for one send and the cap on the answer's body, here 10
// MiB. Both are wide enough that ordinary tests do not meet them.
FeedbackServer server_at(std::string base) { return FeedbackServer{std::move(base), kTestBase, 10s, 10'485'760}; }

// The last error is already filled in, so a test can tell an item that a retry left alone from one
// whose error it replaced.
QueuedFeedbackItem report(std::string client_id, std::uint32_t attempts = 1) {
  return QueuedFeedbackItem{std::move(client_id),
                            "bug",
                            std::nullopt,
                            "Bảng bị treo khi xoá",
                            false,
                            std::nullopt,
                            std::nullopt,
                            1,
                            attempts,
                            "trước"};
}

// The default message is longer than the ten-character minimum, so a test that changes one field
// fails on that field only.
FeedbackSubmitInput input(std::string category = "bug", std::string message = "Bảng bị treo khi xoá trang") {
  FeedbackSubmitInput in;
  in.category = std::move(category);
  in.message = std::move(message);
  return in;
}

// The order of the members matters: server must be running before service is built from its
// address, and data before logs. The folders are only named here, not created.
struct FeedbackFixture : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path logs = data / "logs";
  FakeFeedbackServer server;
  FeedbackService service{data, logs, server_at(server.base())};

  // Uses the service's own endpoint, which passes the trusted-address check, so tests that are not
  // about addresses get past it.
  Result<FeedbackSubmitResult> submit(const FeedbackSubmitInput& in) {
    return service.submit(in, service.server().endpoint(), kNow);
  }
  Result<FeedbackRetryResult> retry() { return service.retry(service.server().endpoint()); }
  // Reads the file afresh each time, so it shows what was saved and not what the service may hold
  // in memory.
  FeedbackQueueItems queued() { return feedback_load_queue(data).value(); }
  json sent_payload(std::size_t i) { return json::parse(server.received().at(i).body); }
  // Writes the file directly, without the queue's lock or its trimming, so a test can start from
  // any list it likes.
  void queue(const FeedbackQueueItems& items) { ASSERT_TRUE(feedback_save_queue(data, items)); }
};

}  // namespace

// An endpoint must begin with one of the two configured bases, compared exactly, including case
// and scheme.
TEST(FeedbackEndpoint, OnlyTheTwoTrustedBasesPass) {
  auto server = server_at("https://feedback.ormivale.net/");
  // The base ends in a slash, and that slash does the work: a longer host name that merely starts
  // with the trusted one has a dot in that position and is refused. For the same reason the bare
  // host without a slash is refused. What follows the base is free, and white space around the
  // address, a no-break space included, is trimmed from the value returned.
  struct Case {
    std::string endpoint;
    std::optional<std::string> accepted;
  } cases[] = {
      {"https://feedback.ormivale.net/v1/feedback", "https://feedback.ormivale.net/v1/feedback"},
      {" \u00a0https://feedback.ormivale.net/anything\n", "https://feedback.ormivale.net/anything"},
      {std::string(kTestBase) + "v1/feedback", std::string(kTestBase) + "v1/feedback"},
      {"https://feedback.ormivale.net", std::nullopt},
      {"https://Feedback.ormivale.net/v1/feedback", std::nullopt},
      {"https://feedback.ormivale.net.evil.example/v1/feedback", std::nullopt},
      {"http://feedback.ormivale.net/v1/feedback", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = feedback_check_endpoint(c.endpoint, server);
    if (c.accepted) {
      EXPECT_EQ(checked.value(), *c.accepted);
    } else {
      ASSERT_FALSE(checked) << c.endpoint;
      EXPECT_EQ(checked.error(), app_error_input("Địa chỉ máy chủ phản hồi không nằm trong danh sách tin cậy"));
    }
  }
  // A configuration without a test server trusts nothing in its place.
  EXPECT_FALSE(feedback_check_endpoint("anything", FeedbackServer{"https://f.example/", ""}));
}

TEST(FeedbackContextValue, KeepsASafeShortName) {
  // Characters other than ASCII letters, digits, dot, dash and underscore are dropped, not
  // replaced, so "Bảng" becomes "Bng"; if nothing remains there is no value. The limit of 48
  // applies after dropping: 47 s's followed by "!!x" and "yz" keep the x as character 48 and lose
  // yz.
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {" Board View #2 ", "BoardView2"},
      {"!!!", std::nullopt},
      {"   ", std::nullopt},
      {"a.b-c_d", "a.b-c_d"},
      {"Bảng", "Bng"},
      {std::string(60, 's'), std::string(48, 's')},
      {std::string(47, 's') + "!!x" + "yz", std::string(47, 's') + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(feedback_context_value(c.in), c.out) << c.in.value_or("<none>");
}

TEST(FeedbackDeviceId, AStoredValidIdIsUsedAndAnInvalidOneReplaced) {
  // White space around a stored id is ignored but not inside it; 128 characters pass and 129 do
  // not, and three are too few. The last entry spells its letters as hex escapes because a plain a
  // after \xfe would be taken as part of the escape.
  struct Case {
    std::string stored;
    std::optional<std::string> used;
  } cases[] = {
      {"  abc-123 \n", "abc-123"},
      {"a.b:c_D-9", "a.b:c_D-9"},
      {std::string(128, 'x'), std::string(128, 'x')},
      {"abc", std::nullopt},
      {"ab c123", std::nullopt},
      {"thiết-bị", std::nullopt},
      {std::string(129, 'x'), std::nullopt},
      {"\xff\xfe\x61\x62\x63\x64", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "feedback_device_id", c.stored);
    auto id = DeviceIdFile(dir.path()).ensure();
    ASSERT_TRUE(id);
    if (c.used) {
      EXPECT_EQ(*id, *c.used);
      // A usable id is trimmed only for use. The file keeps its white space, so reading does not
      // cause a write.
      EXPECT_EQ(read_text(dir / "feedback_device_id"), c.stored);
    } else {
      // A replacement is vld_ and 32 hex digits, and it must be stored as well as returned, or the
      // next call would make yet another device.
      EXPECT_TRUE(std::regex_match(*id, std::regex("vld_[0-9a-f]{32}"))) << *id;
      EXPECT_EQ(read_text(dir / "feedback_device_id"), *id);
    }
  }
  // The folders on the way are missing and must be created. The id then has to be the same from
  // the same object and from a new one, which can know it only from the file.
  TempDir fresh;
  DeviceIdFile file(fresh / "not/yet");
  auto made = file.ensure();
  ASSERT_TRUE(made);
  EXPECT_EQ(file.ensure().value(), *made);
  EXPECT_EQ(DeviceIdFile(fresh / "not/yet").ensure().value(), *made);
}

// Two first reports at once must send the identifier that stays stored.
TEST(FeedbackDeviceId, ConcurrentFirstCallersAllGetTheStoredIdentifier) {
  // A race may not show in a single run, so it is tried twenty times, each time in an empty
  // folder.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    DeviceIdFile file(dir.path());
    std::vector<std::thread> threads;
    std::vector<std::string> ids(8);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Each thread writes its own element of ids, so no lock is needed. The index is captured by
      // value because the loop variable goes on changing while the thread starts.
      threads.emplace_back([&, i] { ids[i] = file.ensure().value_or("failed"); });
    }
    // The results may be read only after every thread has finished.
    for (auto& t : threads) t.join();
    std::string stored = read_text(dir / "feedback_device_id");
    EXPECT_TRUE(std::regex_match(stored, std::regex("vld_[0-9a-f]{32}"))) << stored;
    for (const auto& id : ids) EXPECT_EQ(id, stored);
  }
}

TEST(FeedbackLogExcerpt, LastTwentyLinesRedacted) {
  std::string many;
  for (int i = 1; i <= 25; ++i) many += "line " + std::to_string(i) + "\r\n";
  std::vector<std::string> last20;
  for (int i = 6; i <= 25; ++i) last20.push_back("line " + std::to_string(i));
  // A line break ends a line and does not start a new one: a single break gives one empty line,
  // while no text gives none. A carriage return is dropped only right before a line feed, so the
  // one inside "a\rb" stays. A last line without a break still counts.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"mail gv@truong.edu.vn\n", {"mail [email]"}},
      {many, last20},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_log_lines(c.text), c.lines) << c.text;
}

TEST(FeedbackPayload, GoldenWithKeysInByteOrder) {
  TempDir dir;
  // "!!!" has no allowed character, so the app mode is left out of the context altogether, while
  // the screen is reduced to BoardView2. The control character in the message must come out as an
  // escape.
  QueuedFeedbackItem r{"vlf_c", "ux", 4, "Chữ \"đẹp\"\u0001", true, " Board View #2 ", "!!!", 1, 1, std::nullopt};
  write_text(dir / "logs/app.log", "{\"cmd\":\"a\"}\r\nuser /home/lan/x\n");
  auto payload = feedback_build_payload(r, "vld_d", dir / "logs");
  ASSERT_TRUE(payload);
  // The log lines lose their carriage return, and the user's folder name is redacted before it can
  // leave the device.
  EXPECT_EQ(*payload,
            R"({"app_id":"vellora","category":"ux","client_id":"vlf_c","context":{"app_version":"2.0.0-beta.2",)"
            R"("os":"windows","screen":"BoardView2"},"credit_mode":"anonymous","device_id":"vld_d","diagnostics":)"
            R"({"app_version":"2.0.0-beta.2","arch":"x86_64","os":"windows","recent_logs":["{\"cmd\":\"a\"}",)"
            R"("user /home/[user]/x"],"release_channel":"beta"},"message":"Chữ \"đẹp\"\u0001","platform":"other",)"
            R"("rating":4})");

  // Missing values leave their keys out and are not sent as null. A log file exists at this point,
  // yet without include_diagnostics nothing of it is sent.
  QueuedFeedbackItem plain{"vlf_c", "bug", std::nullopt, "m", false, std::nullopt, "Lesson", 1, 1, std::nullopt};
  EXPECT_EQ(feedback_build_payload(plain, "vld_d", dir / "logs").value(),
            R"({"app_id":"vellora","category":"bug","client_id":"vlf_c","context":{"app_version":"2.0.0-beta.2",)"
            R"("mode":"Lesson","os":"windows"},"credit_mode":"anonymous","device_id":"vld_d","message":"m",)"
            R"("platform":"other"})");

  // Diagnostics without a readable log carry an empty list.
  plain.include_diagnostics = true;
  // The first round writes a log that is not valid UTF-8, the second writes none at all. Neither
  // may stop the report from being built.
  for (std::string log : {std::string("\xff\n"), std::string()}) {
    TempDir other;
    if (!log.empty()) write_text(other / "logs/app.log", log);
    auto built = json::parse(feedback_build_payload(plain, "vld_d", other / "logs").value());
    EXPECT_EQ(built["diagnostics"]["recent_logs"], json::array());
  }
}

TEST(FeedbackPayload, SixtyThousandBytesPassOneMoreIsRefused) {
  TempDir dir;
  QueuedFeedbackItem r{"vlf_c", "bug", std::nullopt, "m", true, std::nullopt, std::nullopt, 1, 1, std::nullopt};
  // A log of one line break yields one empty line, so base is the payload's size with an empty log
  // string already in place. From there each x in the log adds exactly one byte.
  write_text(dir / "logs/app.log", "\n");
  std::size_t base = feedback_build_payload(r, "vld_d", dir / "logs").value().size();
  // Fills the payload to the limit exactly: if base were 400, there would be 59,600 x's. The next
  // log has one more and must be refused.
  write_text(dir / "logs/app.log", std::string(60'000 - base, 'x'));
  EXPECT_EQ(feedback_build_payload(r, "vld_d", dir / "logs").value().size(), 60'000u);
  write_text(dir / "logs/app.log", std::string(60'001 - base, 'x'));
  auto refused = feedback_build_payload(r, "vld_d", dir / "logs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), app_error_new(ErrorCode::TooLarge, "Nội dung góp ý vượt quá dung lượng cho phép"));
  // Building the same report again gives the same size, so the error must not invite a retry.
  EXPECT_FALSE(refused.error().retryable);
}

TEST(FeedbackInput, DecodingRules) {
  // Besides an object, an array of all six values decodes; five are too few. Rating and screen may
  // be null but includeDiagnostics may not, and unknown keys are ignored. A rating must be a whole
  // number that fits the field, so 300, -1 and 2.5 fail here, before any check for one to five
  // stars.
  struct Case {
    json value;
    bool decodes;
  } cases[] = {
      {{{"category", "bug"}, {"message", "m"}}, true},
      {{{"message", "m"}, {"category", "bug"}, {"rating", nullptr}, {"screen", nullptr}, {"other", {1, 2}}}, true},
      {{{"category", "bug"}, {"message", "m"}, {"rating", 5}, {"includeDiagnostics", true}}, true},
      {json::array({"bug", "m", 3, false, "s", "a"}), true},
      {json::array({"bug", "m", 3, false, "s"}), false},
      {{{"category", "bug"}}, false},
      {{{"category", "bug"}, {"message", "m"}, {"rating", 300}}, false},
      {{{"category", "bug"}, {"message", "m"}, {"rating", -1}}, false},
      {{{"category", "bug"}, {"message", "m"}, {"rating", 2.5}}, false},
      {{{"category", "bug"}, {"message", "m"}, {"includeDiagnostics", nullptr}}, false},
      {{{"category", "bug"}, {"message", 5}}, false},
      {"bug", false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_feedback_submit_input(c.value);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.value << " " << (decoded ? "" : decoded.error());
  }
  auto refused = decode_feedback_submit_input("bug");
  // The message names the type that was expected, so a caller who sent a bare string can see what
  // is wanted.
  EXPECT_NE(refused.error().find("struct FeedbackSubmitInput"), std::string::npos) << refused.error();
  auto in = decode_feedback_submit_input({{"category", "bug"}, {"message", "m"}}).value();
  EXPECT_FALSE(in.include_diagnostics);
  EXPECT_EQ(in.rating, std::nullopt);
}

TEST_F(FeedbackFixture, ServerAnswersAreSortedIntoFiveOutcomes) {
  using Kind = FeedbackSendOutcome::Kind;
  // The status alone picks the kind; the body only adds details. An answer below 400 counts as
  // accepted even if its body is not JSON or its fields have the wrong type, and a value of the
  // wrong type is treated as absent. The error code in the body matters for a 403, where it
  // selects a more helpful text.
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::optional<std::string> id;
    bool idempotent;
    std::string text;  // the outcome's text, or the error's message
  } cases[] = {
      {201, R"({"id":"fb_1","idempotent":true})", Kind::Accepted, "fb_1", true, ""},
      {200, "not json", Kind::Accepted, std::nullopt, false, ""},
      {200, R"({"id":7,"idempotent":"yes"})", Kind::Accepted, std::nullopt, false, ""},
      {200, R"({"id":""})", Kind::Accepted, "", false, ""},
      {302, R"({"id":"fb_2"})", Kind::Accepted, "fb_2", false, ""},
      {400, "{}", Kind::Malformed, std::nullopt, false, "Máy chủ từ chối định dạng phản hồi (HTTP 400)."},
      {411, "{}", Kind::Malformed, std::nullopt, false, "Máy chủ từ chối định dạng phản hồi (HTTP 411)."},
      {413, "{}", Kind::Malformed, std::nullopt, false, "Máy chủ từ chối định dạng phản hồi (HTTP 413)."},
      {403, R"({"error":"app_not_registered"})", Kind::Refused, std::nullopt, false,
       "Kênh phản hồi Vellora chưa được kích hoạt trên máy chủ (app_not_registered). Bạn có thể sao chép nội dung "
       "để gửi cho đội phát triển."},
      {403, R"({"error":"other"})", Kind::Refused, std::nullopt, false, "Không gửi được phản hồi (HTTP 403)."},
      {403, "", Kind::Refused, std::nullopt, false, "Không gửi được phản hồi (HTTP 403)."},
      {404, "{}", Kind::Refused, std::nullopt, false, "Không gửi được phản hồi (HTTP 404)."},
      {408, "{}", Kind::Refused, std::nullopt, false, "Không gửi được phản hồi (HTTP 408)."},
      {429, "{}", Kind::RateLimited, std::nullopt, false, kRateLimited},
      {503, "{}", Kind::KeptForLater, std::nullopt, false,
       "Máy chủ phản hồi tạm thời bận (HTTP 503). Đã lưu vào hàng đợi gửi lại."},
  };
  for (const auto& c : cases) {
    server.answer(c.status, c.body);
    auto out = feedback_send(server.endpoint(), "{}", service.server());
    EXPECT_EQ(out.kind, c.kind) << c.status << c.body;
    EXPECT_EQ(out.feedback_id, c.id) << c.status << c.body;
    EXPECT_EQ(out.idempotent, c.idempotent) << c.status << c.body;
    // Malformed and Refused carry an error, the queueing kinds carry a text, and the two are
    // checked apart. Only Refused is retryable, since the same malformed report would be turned
    // down again.
    if (c.kind == Kind::Malformed || c.kind == Kind::Refused) {
      EXPECT_EQ(out.error.message, c.text);
      EXPECT_EQ(out.error.code, c.kind == Kind::Malformed ? ErrorCode::Input : ErrorCode::Provider);
      EXPECT_EQ(out.error.retryable, c.kind == Kind::Refused);
      EXPECT_TRUE(out.error.detail.empty());
    } else if (c.kind != Kind::Accepted) {
      EXPECT_EQ(out.text, c.text);
    }
  }
  // The 302 above was taken as the final answer; the client must not follow it and send the report
  // to another address.
  EXPECT_EQ(server.redirected(), 0);
  auto headers = server.received().front().headers;
  EXPECT_EQ(headers.find("Content-Type")->second, "application/json; charset=utf-8");
  // The length is that of the body "{}" sent in each case.
  EXPECT_EQ(headers.find("Content-Length")->second, "2");
  EXPECT_EQ(headers.find("User-Agent")->second, "Vellora/2.0.0-beta.2");

  // Nothing listens at this address, so no status arrives. That must count as being offline, which
  // keeps the report, and not as a refusal, which would lose it.
  auto unreachable = feedback_send(closed_base() + "v1/feedback", "{}", service.server());
  EXPECT_EQ(unreachable.kind, Kind::KeptForLater);
  EXPECT_EQ(unreachable.text, kNoNetwork);
}

TEST_F(FeedbackFixture, AnAnswerBodyAboveTheCapCountsAsEmpty) {
  // The cap is 16 bytes and the answer has 27, so its id cannot be read. The report was still
  // accepted, so the outcome must not turn into a failure that would send it again.
  FeedbackService small{data, logs, FeedbackServer{server.base(), kTestBase, 10s, 16}};
  server.answer(201, R"({"id":"fb_long_identifier"})");
  auto out = feedback_send(server.endpoint(), "{}", small.server());
  EXPECT_EQ(out.kind, FeedbackSendOutcome::Kind::Accepted);
  EXPECT_EQ(out.feedback_id, std::nullopt);
}

// A server whose answer never ends: either as fast as it can, or a byte at a
// time. The answer's status and headers go out first.
struct EndlessAnswerServer {
  // The handler runs on the server's side after this constructor has returned, so it captures
  // status and the delay by value and reaches the rest through this object. The route is added
  // before the server is started.
  explicit EndlessAnswerServer(int status, std::chrono::milliseconds between_chunks, std::size_t chunk_bytes)
      : chunk(chunk_bytes, ' ') {
    local.server.Post("/v1/feedback", [this, status, between_chunks](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider("application/json",
                                       [this, between_chunks](std::size_t, httplib::DataSink& sink) {
                                         // Returning false ends the answer. Without this check the
                                         // handler would go on for as long as the client reads,
                                         // and the server could not be shut down.
                                         if (stopping) return false;
                                         if (between_chunks.count() > 0) std::this_thread::sleep_for(between_chunks);
                                         // A write fails once the client has closed its
                                         // connection, which is how the endless answer normally
                                         // ends. Bytes are counted only after a write succeeded.
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                         written += chunk.size();
                                         return true;
                                       });
    });
    local.start();
  }
  // Runs before any member is destroyed, so the handler sees the flag while the server is being
  // taken down.
  ~EndlessAnswerServer() { stopping = true; }
  std::string endpoint() const { return local.url("/v1/feedback"); }

  std::string chunk;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> written{0};
  // Declared last and so destroyed first: chunk, stopping and written still exist while the
  // handler may be using them.
  test::LocalServer local;
};

// Reading stops at the cap: an endless answer is not read to its end, and
// its status still decides the outcome.
TEST(FeedbackSend, AnEndlessAnswerIsCutAtTheCapAndKeepsItsStatus) {
  for (int status : {201, 503}) {
    // Chunks of 65,536 bytes without a pause against a cap of 1,024 bytes and a limit of 120
    // seconds, so it is the cap and not the clock that ends the read.
    EndlessAnswerServer endless(status, 0ms, 65536);
    FeedbackServer server{"http://127.0.0.1/", kTestBase, 120s, 1024};
    auto out = feedback_send(endless.endpoint(), "{}", server);
    EXPECT_EQ(out.kind, status == 201 ? FeedbackSendOutcome::Kind::Accepted : FeedbackSendOutcome::Kind::KeptForLater);
    EXPECT_EQ(out.feedback_id, std::nullopt);
    // What the server managed to push before the connection closed: the
    // socket buffers, not 120 seconds' worth.
    EXPECT_LT(endless.written.load(), 64u << 20) << status;
  }
}

// An answer that drips in forever still ends at the send's time limit.
TEST(FeedbackSend, ADrippingAnswerEndsAtTheTimeLimit) {
  // One byte every 20 ms gives about 15 bytes in 300 ms, far below the cap, so only the clock can
  // end this. A timeout on each read would be renewed by each byte, so the limit has to cover the
  // whole send.
  EndlessAnswerServer drip(201, 20ms, 1);
  FeedbackServer server{"http://127.0.0.1/", kTestBase, 300ms, 10'485'760};
  auto out = feedback_send(drip.endpoint(), "{}", server);
  // The 201 had already arrived, but running out of time still keeps the report for later, whereas
  // reaching the cap lets the status decide.
  EXPECT_EQ(out.kind, FeedbackSendOutcome::Kind::KeptForLater);
  EXPECT_EQ(out.text, kNoNetwork);
}

TEST_F(FeedbackFixture, SubmissionChecksInOrderAndRedactsWhatLeaves) {
  // The inputs show which check comes first. A bad category with a foreign address gets the
  // address error, and the same category with a good address gets the category error. The message
  // is measured after trimming, so nine digits between spaces are too short.
  struct Case {
    FeedbackSubmitInput in;
    std::string endpoint;
    std::string error;
  } cases[] = {
      {input("feature"), "https://evil.example/v1/feedback",
       "Địa chỉ máy chủ phản hồi không nằm trong danh sách tin cậy"},
      {input("feature"), "", "Loại góp ý không hợp lệ"},
      {input("bug", "  123456789  "), "", "Nội dung góp ý cần ít nhất 10 ký tự"},
      {input("bug", std::string(5001, 'a')), "", "Nội dung góp ý tối đa 5000 ký tự"},
  };
  for (auto& c : cases) {
    // A case without an address of its own uses the trusted one, so its error comes from a later
    // check.
    auto refused = service.submit(c.in, c.endpoint.empty() ? service.server().endpoint() : c.endpoint, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), app_error_input(c.error));
  }
  // 0 and 6 lie just outside the accepted range of 1 to 5.
  for (int rating : {0, 6}) {
    auto in = input();
    in.rating = static_cast<std::uint8_t>(rating);
    EXPECT_EQ(submit(in).error(), app_error_input("Đánh giá sao chỉ nhận giá trị từ 1 đến 5"));
  }
  // No refused input may have reached the server. It also means that request i further down
  // belongs to sent[i].
  EXPECT_TRUE(server.received().empty());

  // Categories are trimmed and put in lower case. The ten-character message takes more than ten
  // bytes, so length is counted in characters. The phone number is redacted before sending, not
  // only in what is stored.
  struct Sent {
    FeedbackSubmitInput in;
    std::string category, message;
  } sent[] = {
      {input(" Bug "), "bug", "Bảng bị treo khi xoá trang"},
      {input("UX", "đâyđủmườiư"), "ux", "đâyđủmườiư"},
      {input("other", std::string(5000, 'a')), "other", std::string(5000, 'a')},
      {input("suggestion", "Gọi tôi: 0912 345 678 nhé"), "suggestion", "Gọi tôi: [phone] nhé"},
  };
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    ASSERT_TRUE(submit(sent[i].in)) << i;
    auto payload = sent_payload(i);
    EXPECT_EQ(payload["category"], sent[i].category);
    EXPECT_EQ(payload["message"], sent[i].message);
    EXPECT_FALSE(payload.contains("rating"));
    EXPECT_FALSE(payload.contains("diagnostics"));
  }
}

TEST_F(FeedbackFixture, AcceptedReportsAreSent) {
  server.answer(201, R"({"id":"fb_9","idempotent":true})");
  auto in = input();
  in.rating = 5;
  in.screen = " Board View #2 ";
  in.app_mode = "lesson";
  auto result = submit(in);
  ASSERT_TRUE(result);
  // The client id is new for each report, so the checks below take it from the result and only its
  // form is tested here.
  EXPECT_TRUE(std::regex_match(result->client_id, std::regex("vlf_[0-9a-f]{32}")));
  EXPECT_EQ(*result, (FeedbackSubmitResult{"sent", "fb_9", result->client_id, false, true, 0, kSentMessage}));
  auto payload = sent_payload(0);
  EXPECT_EQ(payload["client_id"], result->client_id);
  // No id existed before this call, so the first send has to create and store the one it uses.
  EXPECT_EQ(payload["device_id"], read_text(data / "feedback_device_id"));
  EXPECT_EQ(payload["rating"], 5);
  EXPECT_EQ(payload["context"],
            (json{{"app_version", "2.0.0-beta.2"}, {"mode", "lesson"}, {"os", "windows"}, {"screen", "BoardView2"}}));
  EXPECT_EQ(feedback_submit_result_json(*result).dump(),
            R"({"status":"sent","feedbackId":"fb_9","clientId":")" + result->client_id +
                R"(","queued":false,"idempotent":true,"queueSize":0,"message":")" + kSentMessage + R"("})");
}

TEST_F(FeedbackFixture, ADeliveredReportIsSentEvenWhenTheQueueCannotBeReadAfterwards) {
  queue({report("vlf_old")});
  server.answer(200, "{}");
  // An older report is waiting, and a new submit neither sends nor removes it; the size only tells
  // the caller that something is left.
  EXPECT_EQ(submit(input()).value().queue_size, 1u);
  fs::remove(feedback_queue_path(data));
  // A folder in the file's place makes the load an error, where a missing file would just read as
  // empty.
  fs::create_directories(feedback_queue_path(data));
  server.answer(200, "{}");
  auto result = submit(input());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, "sent");
  // The size falls back to 0. Returning the read error would make a delivered report look failed,
  // and the user might send it again.
  EXPECT_EQ(result->queue_size, 0u);
}

TEST_F(FeedbackFixture, LimitsBusyServersAndNoNetworkQueueTheReport) {
  // This service points to a closed address but shares the data folder, so its report joins the
  // same queue and the expected size goes 1, 2, 3 across the cases.
  FeedbackService offline{data, logs, server_at(closed_base())};
  struct Case {
    FeedbackService* via;
    int status;
    std::string text;
  } cases[] = {
      {&service, 429, kRateLimited},
      {&service, 503, "Máy chủ phản hồi tạm thời bận (HTTP 503). Đã lưu vào hàng đợi gửi lại."},
      {&offline, 0, kNoNetwork},
  };
  std::uint64_t size = 0;
  for (const auto& c : cases) {
    // Status 0 marks the offline case, which never reaches the server; an answer prepared for it
    // would be left over for the next request.
    if (c.status) server.answer(c.status);
    auto in = input("bug", "Số tôi 0912 345 678 gọi lại");
    in.screen = "Board View";
    in.rating = 2;
    auto result = c.via->submit(in, c.via->server().endpoint(), kNow);
    ASSERT_TRUE(result) << result.error().message;
    ++size;
    EXPECT_EQ(*result, (FeedbackSubmitResult{"queued", std::nullopt, result->client_id, true, false, size, c.text}));
    auto last = queued().back();
    // The queue holds the report as it was cleaned for sending, with the phone number redacted and
    // the screen name reduced. The failed send already counts as attempt 1.
    EXPECT_EQ(last, (QueuedFeedbackItem{result->client_id, "bug", 2, "Số tôi [phone] gọi lại", false, "BoardView",
                                        std::nullopt, kNow, 1, c.text}));
  }
  // A full queue stays at twenty: the oldest report makes room.
  FeedbackQueueItems full;
  // The queue holds vlf_0 to vlf_19. The new report pushes out vlf_0, so the front becomes vlf_1
  // and the size stays at 20.
  for (int i = 0; i < 20; ++i) full.push_back(report("vlf_" + std::to_string(i)));
  queue(full);
  server.answer(503);
  EXPECT_EQ(submit(input()).value().queue_size, 20u);
  EXPECT_EQ(queued().front().client_id, "vlf_1");
}

// A refusal is returned to the user at once, so the report must not also wait in the queue, and no
// queue file may appear.
TEST_F(FeedbackFixture, RefusedReportsAreErrorsAndNotQueued) {
  struct Case {
    int status;
    std::string body;
    ErrorCode code;
  } cases[] = {{400, "{}", ErrorCode::Input},
               {413, "{}", ErrorCode::Input},
               {403, R"({"error":"app_not_registered"})", ErrorCode::Provider},
               {403, "{}", ErrorCode::Provider},
               {404, "{}", ErrorCode::Provider}};
  for (const auto& c : cases) {
    server.answer(c.status, c.body);
    auto refused = submit(input());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
  }
  EXPECT_FALSE(fs::exists(feedback_queue_path(data)));
}

TEST_F(FeedbackFixture, AnOversizedPayloadIsNeitherSentNorQueued) {
  fs::create_directories(logs);
  // One log line of 70,000 bytes exceeds the 60,000-byte payload limit by itself, while the
  // message is short and valid.
  write_text(logs / "app.log", std::string(70'000, 'x'));
  auto in = input();
  in.include_diagnostics = true;
  auto refused = submit(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::TooLarge);
  EXPECT_TRUE(server.received().empty());
  EXPECT_FALSE(fs::exists(feedback_queue_path(data)));
}

// An empty queue ends the retry before a device id is made. Here a file holding "[]" is left as it
// is, although saving an empty list would delete it.
TEST_F(FeedbackFixture, RetryWithoutAQueueDoesNothing) {
  EXPECT_EQ(retry().value(), FeedbackRetryResult{});
  EXPECT_FALSE(fs::exists(data / "feedback_device_id"));
  write_text(feedback_queue_path(data), "[]");
  EXPECT_EQ(retry().value(), FeedbackRetryResult{});
  EXPECT_EQ(read_text(feedback_queue_path(data)), "[]");
  EXPECT_TRUE(server.received().empty());
}

TEST_F(FeedbackFixture, RetryStopsAtARateLimitAndKeepsTheRestUnchanged) {
  FeedbackQueueItems items;
  for (int i = 1; i <= 5; ++i) items.push_back(report("vlf_" + std::to_string(i), 2));
  queue(items);
  // The first report is sent, the second meets a busy server and the retry goes on, and the third
  // meets the rate limit, which ends the round. Reports four and five are not tried.
  server.answer(201);
  server.answer(503);
  server.answer(429);
  auto result = retry();
  ASSERT_TRUE(result);
  std::string busy = "Máy chủ phản hồi tạm thời bận (HTTP 503). Đã lưu vào hàng đợi gửi lại.";
  // One was sent and four remain. The errors are listed in the order they occurred, one for each
  // failed send.
  EXPECT_EQ(*result, (FeedbackRetryResult{1, 4, {busy, kRateLimited}}));
  auto left = queued();
  auto second = items[1], third = items[2];
  // Only the two reports that were tried go from 2 attempts to 3 and get a new error; the last two
  // must come back exactly as stored.
  second.attempts = 3;
  second.last_error = busy;
  third.attempts = 3;
  third.last_error = kRateLimited;
  EXPECT_EQ(left, (FeedbackQueueItems{second, third, items[3], items[4]}));
  ASSERT_EQ(server.received().size(), 3u);
  // Resends keep the report's own client id.
  EXPECT_EQ(sent_payload(0)["client_id"], "vlf_1");
  EXPECT_EQ(sent_payload(2)["client_id"], "vlf_3");
}

TEST_F(FeedbackFixture, RetryDropsItemsAtTenAttemptsAndRefusedOnes) {
  // One more failure takes 9 attempts to 10, and the report is dropped. The one at 4294967295 must
  // be dropped as well; if adding 1 wrapped to 0, it would start over.
  queue(
      {report("vlf_nine", 9), report("vlf_max", 4294967295u), report("vlf_bad"), report("vlf_403"), report("vlf_ok")});
  server.answer(503);
  server.answer(503);
  // A 400 drops its report at once, because the same content would be refused again. The 403 that
  // follows keeps its report, with attempts going from 1 to 2.
  server.answer(400);
  server.answer(403, R"({"error":"app_not_registered"})");
  server.answer(200);
  auto result = retry();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->sent, 1u);
  EXPECT_EQ(result->remaining, 1u);
  // Two busy answers, the 400 and the 403 each leave a message, so dropped reports are still
  // mentioned to the caller.
  ASSERT_EQ(result->errors.size(), 4u);
  EXPECT_EQ(result->errors[2], "Máy chủ từ chối định dạng phản hồi (HTTP 400).");
  auto left = queued();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].client_id, "vlf_403");
  EXPECT_EQ(left[0].attempts, 2u);
  EXPECT_EQ(left[0].last_error, result->errors[3]);
}

TEST_F(FeedbackFixture, RetryThatSendsEverythingDeletesTheFile) {
  queue({report("vlf_a"), report("vlf_b")});
  EXPECT_EQ(retry().value(), (FeedbackRetryResult{2, 0, {}}));
  EXPECT_FALSE(fs::exists(feedback_queue_path(data)));
}

TEST_F(FeedbackFixture, RetryDropsAnItemWhosePayloadCannotBeBuilt) {
  auto big = report("vlf_big");
  // The message alone has 60,000 bytes, so the payload with its other fields is over the limit. It
  // would be too large on each retry, so the report is dropped, and the one behind it still gets
  // its turn.
  big.message = std::string(60'000, 'x');
  queue({big, report("vlf_ok")});
  auto result = retry();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (FeedbackRetryResult{1, 0, {"Nội dung góp ý vượt quá dung lượng cho phép"}}));
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(FeedbackFixture, RetryWhoseSaveFailsKeepsTheFileAsItWas) {
  queue({report("vlf_a")});
  std::string before = read_text(feedback_queue_path(data));
  server.answer(503);
  // A disk that takes no more bytes.
  std::optional<vellora::test::FileSizeLimit> full(std::in_place, 1);
  // The failed save must come back as an error and not as a count of remaining reports, since the
  // file does not show what this round did.
  auto failed = retry();
  full.reset();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Io);
  EXPECT_EQ(read_text(feedback_queue_path(data)), before);
}

TEST_F(FeedbackFixture, RetrySendsTheLogsAsTheyStandNow) {
  auto item = report("vlf_a");
  item.include_diagnostics = true;
  queue({item});
  // Written after the report was queued. Finding these lines in the payload shows that the log is
  // read at the time of sending and is not stored with the report.
  write_text(logs / "app.log", "now 1\nnow 2\n");
  ASSERT_EQ(retry().value().sent, 1u);
  EXPECT_EQ(sent_payload(0)["diagnostics"]["recent_logs"], (json{"now 1", "now 2"}));
}

TEST_F(FeedbackFixture, RetryWithABrokenQueueLockTouchesNothing) {
  queue({report("vlf_a")});
  try {
    auto guard = service.queue().lock();
    // Leaving the block by an exception breaks the lock that guard holds, just as a failing holder
    // would.
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  auto refused = retry();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (AppError{ErrorCode::Busy, "Hàng đợi phản hồi đang bận", true, {}}));
  // The lock is taken before anything is sent. Sending first would deliver a report that could not
  // then be removed from the queue.
  EXPECT_TRUE(server.received().empty());
}
