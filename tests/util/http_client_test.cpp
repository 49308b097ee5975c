/*
 * Runs the HTTP client against a local server and checks what its callers rely on: the answer or
 * the kind of failure, the size cap, the sink, redirects, and the ways a wait is ended. The
 * fixture registers its routes before the server starts; tests then take a request from `get`,
 * adjust a field or two and pass it to `perform`. The stalling route sends part of its answer and
 * holds the rest until the gate `local.held` is opened, so an exchange can be ended in the middle
 * of its body.
 */
#include "util/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/local_server.h"

using namespace std::chrono_literals;
using vellora::http::Failure;
using vellora::http::perform;
using vellora::http::Redirects;
using vellora::http::Request;
using vellora::test::LocalServer;

namespace {

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = local.server;
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content("xin chào", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("Authorization") + "|" + req.body, "text/plain");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    // Sent in chunks with no length declared up front: 8 × 1024 = 8192 bytes, which the client can
    // measure only as they arrive.
    s.Get("/streamed-big", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        std::string chunk(1024, 'y');
        // A write fails once the client has gone; returning false then ends the answer.
        for (int i = 0; i < 8; ++i)
          if (!sink.write(chunk.data(), chunk.size())) return false;
        sink.done();
        return true;
      });
    });
    s.Get("/stall",
          [this](const httplib::Request&, httplib::Response& res) { local.answer_halfway(res, "text/plain", "a"); });
    local.start();
  }

  Request get(const std::string& path) {
    Request r;
    r.url = local.url(path);
    // Bounds the whole exchange, so a client that hangs fails its test instead of blocking the
    // run.
    r.total_timeout = 20s;
    return r;
  }

  LocalServer local;
};

TEST_F(HttpClient, AnswersWithStatusHeadersAndBody) {
  auto out = perform(get("/text"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body, "xin chào");
  // The server set "X-Answer": header names match without regard to case.
  EXPECT_EQ(out->header("x-answer"), "42");

  Request post = get("/echo");
  post.method = "POST";
  post.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  post.body = R"({"a":1})";
  out = perform(post);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 201);
  EXPECT_EQ(out->body, R"(Bearer k|{"a":1})");
}

TEST_F(HttpClient, RedirectsAreNotFollowedUnlessToHttps) {
  auto out = perform(get("/moved"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 302);
  EXPECT_TRUE(out->body.empty() || out->body.find("xin") == std::string::npos);

  Request https_only = get("/moved");
  // The redirect leads to plain http, so the caller gets a failure here, not the 302 itself.
  https_only.redirects = Redirects::HttpsOnly;
  auto refused = perform(https_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::Network);
}

TEST_F(HttpClient, BodiesPastTheCapAreRefusedDeclaredOrStreamed) {
  // One answer declares its 4096 bytes and the other declares nothing, so the cap has to hold both
  // against the header and against the bytes counted on arrival.
  for (const char* path : {"/big", "/streamed-big"}) {
    Request r = get(path);
    r.max_response_bytes = 2000;
    auto out = perform(r);
    ASSERT_FALSE(out) << path;
    EXPECT_EQ(out.error().kind, Failure::TooLarge) << path;
  }
  Request exact = get("/big");
  // The cap is inclusive: a body of just that size passes.
  exact.max_response_bytes = 4096;
  EXPECT_TRUE(perform(exact));
}

TEST_F(HttpClient, SinkReceivesTheBodyAndMayStopIt) {
  std::string seen;
  auto out = perform(get("/streamed-big"), [&](std::string_view chunk) {
    seen.append(chunk);
    return true;
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(seen.size(), 8192u);
  // What went to the sink is not kept in the answer as well.
  EXPECT_TRUE(out->body.empty());

  auto refused = perform(get("/streamed-big"), [](std::string_view) { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::Sink);
}

TEST_F(HttpClient, SinkSeesOnlyBodiesOfAcceptedStatus) {
  Request r = get("/missing");
  // A status that is not accepted is still an answer, not a failure: the 404 comes back, but its
  // text stays out of the sink.
  r.accept_status = [](long status) { return status < 400; };
  std::string seen;
  auto store = [&](std::string_view chunk) {
    seen.append(chunk);
    return true;
  };
  auto out = perform(r, store);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 404);
  EXPECT_EQ(seen, "");

  r.url = local.url("/text");
  // The same sink is used again. It is still empty here, so what it holds afterwards came from the
  // accepted answer alone.
  out = perform(r, store);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(seen, "xin chào");
}

TEST_F(HttpClient, StallAndCancelEndTheWait) {
  Request stalled = get("/stall");
  // Far below the 20 s total, so it is the stall limit that ends this wait.
  stalled.stall_timeout = 100ms;
  auto out = perform(stalled);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Failure::Stalled);
  EXPECT_EQ(out.error().status, 200);  // it stalled in the body, after the status

  auto flag = std::make_shared<std::atomic<bool>>(false);
  Request cancelled = get("/stall");
  cancelled.cancel = flag;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    flag->store(true);
  });
  out = perform(cancelled);
  // Joined before the assertions, since ASSERT returns at once on failure and destroying a
  // joinable thread terminates the program.
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Failure::Cancelled);
}

// Closing one owner ends the exchanges it watches within a poll; an
// exchange of another owner goes on to its answer.
TEST_F(HttpClient, ClosingEndsOnlyTheClosedOwnersExchanges) {
  vellora::ClosingFlag closed_owner;
  vellora::ClosingFlag other_owner;
  Request ended = get("/stall");
  ended.closing = closed_owner.watch();
  Request kept = get("/stall");
  kept.closing = other_owner.watch();
  vellora::http::Outcome kept_out;
  std::thread other([&] { kept_out = perform(kept); });
  // Closed before its exchange starts, so the watch taken earlier has to report a close that came
  // first.
  closed_owner.close();
  auto out = perform(ended);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Failure::Cancelled);
  // Lets the server finish the answer it holds back, so the other exchange can end. `kept_out`
  // belongs to that thread until the join.
  local.held.open();
  other.join();
  ASSERT_TRUE(kept_out) << kept_out.error().message;
  EXPECT_EQ(kept_out->status, 200);
  EXPECT_EQ(kept_out->body, "a");
}

TEST_F(HttpClient, UnreachableAndUnsupportedAddresses) {
  // Read while the server still runs; after the stop nothing listens there, so connecting fails.
  int port = local.port();
  local.stop();
  Request refused;
  refused.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto out = perform(refused);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Failure::Network);
  // No answer arrived, so the status stays 0, and the message must not name the address.
  EXPECT_EQ(out.error().status, 0);
  EXPECT_EQ(out.error().message.find("127.0.0.1"), std::string::npos);

  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url"}) {
    Request bad;
    bad.url = url;
    auto r = perform(bad);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Failure::BadUrl) << url;
  }
}

}  // namespace
