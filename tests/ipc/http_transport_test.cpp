/*
 * Checks the rules between HTTP and the commands by calling the functions directly, with no server
 * running. They decide who may call (origin, key and loopback host), turn a path and headers into
 * a request, turn a reply's kind into a status and content type, and set how large a body may be.
 * The quiet header ties two of them together: ipc_call_quiet reads it from the request, and
 * http_reply_shape takes the matching flag as its second argument.
 */
#include <gtest/gtest.h>

#include "ipc/http_transport.h"
#include "services/assets/asset_store.h"
#include "services/lesson_store/lesson_store.h"

using namespace vellora;

// Origin and key must both match in full. The wrong key differs only in its last character, the
// prefix is the first 16 of 32 characters, and the look-alike origin merely begins with the right
// one.
TEST(HttpTransport, SenderCheck) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::optional<std::string_view> app = kAppOrigin;
  struct Case {
    const char* what;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> key;
    bool allowed;
  } cases[] = {
      {"the app's top frame", "vellora://localhost", key, true},
      {"another origin with the key", "https://example.com", key, false},
      {"an opaque frame with the key", "null", key, false},
      {"a look-alike origin", "vellora://localhost.evil", key, false},
      {"no origin", std::nullopt, key, false},
      {"no key", "vellora://localhost", std::nullopt, false},
      {"a wrong key", "vellora://localhost", "0123456789abcdef0123456789abcdee", false},
      {"a key prefix", "vellora://localhost", "0123456789abcdef", false},
      {"an empty key", "vellora://localhost", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_sender_allowed(c.origin, app, c.key, key), c.allowed) << c.what;
  // A transport that cannot see the origin relies on the key alone; an
  // empty expected key never lets anything through.
  EXPECT_TRUE(ipc_sender_allowed(std::nullopt, std::nullopt, key, key));
  // Two empty keys are equal, so comparing them alone would let this call in. It is refused even
  // with the right origin.
  EXPECT_FALSE(ipc_sender_allowed(app, app, "", ""));
}

TEST(HttpTransport, RequestHeadersAndReplyShapes) {
  auto call = ipc_request_from_http("asset_put", "bytes",
                                    {{"X-Lesson-Id", "les_1"},
                                     {"x-ext", "png"},
                                     {"X-Vellora-Key", "k"},
                                     {"Content-Type", "application/octet-stream"},
                                     {"Origin", "vellora://localhost"}});
  // Names are lower-cased and only the "x-" headers reach the command. The key header is left out
  // as well, so a command does not see it.
  EXPECT_EQ(call.headers, (std::map<std::string, std::string>{{"x-ext", "png"}, {"x-lesson-id", "les_1"}}));
  // The command name is the path without its leading slash and its query.
  EXPECT_EQ(ipc_command_from_path("/library_list?x=1"), "library_list");

  EXPECT_EQ(http_reply_shape(IpcReply::Kind::Json).status, 200);
  EXPECT_EQ(http_reply_shape(IpcReply::Kind::Bytes).content_type, "application/octet-stream");
  auto app_error = http_reply_shape(IpcReply::Kind::Error);
  EXPECT_EQ(app_error.status, 400);
  // The error kind tells the page how to read the body: "app" is a JSON error with a code, "text"
  // is a plain refusal.
  EXPECT_EQ(app_error.error_kind, "app");
  EXPECT_EQ(app_error.content_type, "application/json");
  auto refusal = http_reply_shape(IpcReply::Kind::Refusal);
  EXPECT_EQ(refusal.error_kind, "text");
  EXPECT_TRUE(refusal.content_type.starts_with("text/plain"));
}

// Only the value "1" makes a call quiet, whatever the case of the header's name; "true" does not.
TEST(HttpTransport, QuietCallsGetTheirAppErrorsWithoutAFailedStatus) {
  auto quiet = ipc_request_from_http("update_check", "{}", {{"X-Ipc-Quiet", "1"}});
  EXPECT_TRUE(ipc_call_quiet(quiet));
  for (const char* value : {"0", "", "true"})
    EXPECT_FALSE(ipc_call_quiet(ipc_request_from_http("update_check", "{}", {{"x-ipc-quiet", value}}))) << value;
  EXPECT_FALSE(ipc_call_quiet(ipc_request_from_http("update_check", "{}", {})));

  // Quiet changes the status from 400 to 200 and nothing else, so the caller must look at the
  // error kind to tell this from a result.
  auto app_error = http_reply_shape(IpcReply::Kind::Error, true);
  EXPECT_EQ(app_error.status, 200);
  EXPECT_EQ(app_error.error_kind, "app");
  EXPECT_EQ(app_error.content_type, "application/json");
  // A refusal is a bad request, asked quietly or not.
  auto refusal = http_reply_shape(IpcReply::Kind::Refusal, true);
  EXPECT_EQ(refusal.status, 400);
  EXPECT_EQ(refusal.error_kind, "text");
  EXPECT_EQ(http_reply_shape(IpcReply::Kind::Json, true).status, 200);
}

TEST(HttpTransport, LoopbackHostNames) {
  struct Case {
    std::optional<std::string_view> host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", true},
      {"localhost:8080", true},
      {"LocalHost:8080", true},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:8081", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:+8080", false},
      {"127.0.0.1:8080 ", false},
      {"localhost.attacker.example:8080", false},
      {"attacker.example:8080", false},
      {"127.0.0.2:8080", false},
      {"[::1]:8080", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loopback_host_allowed(c.host, 8080), c.allowed) << (c.host ? *c.host : "(none)");
}

// A limit here below a command's own would stop the body before the command could name its limit.
// For a lesson, an escaped quote or backslash takes two bytes, so 64 MiB of them need 128 MiB, and
// the 200 bytes more leave room for what surrounds the text.
TEST(HttpTransport, BodyLimitsLeaveTheCommandsTheirOwnAnswer) {
  // A 64 MiB document made only of characters JSON escapes, with the ids.
  EXPECT_GT(ipc_body_limit("lesson_save").value(), 2 * std::uint64_t{Config{}.lesson_max_bytes} + 200);
  // An asset just over the store's limit still reaches the store, which names the limit.
  EXPECT_GT(ipc_body_limit("asset_put").value(), Config{}.asset_max_bytes + 1);
  // Has no limit at all, unlike the commands around it.
  EXPECT_FALSE(ipc_body_limit("file_write_picked"));
  EXPECT_LT(ipc_body_limit("library_list").value(), std::uint64_t{1} << 30);
  // A name without a rule of its own gets the same limit as library_list, which is under 1 GiB.
  EXPECT_EQ(ipc_body_limit("no_such_command"), ipc_body_limit("library_list"));
}
