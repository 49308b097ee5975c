// One blocking HTTP exchange through libcurl, for every service that talks to
// an outside server (AI providers, feedback, releases, the model dataset).
//
// Promises:
//  - only http and https are spoken; redirects are not followed unless the
//    request allows them, and then only to https;
//  - the answer body never grows past `max_response_bytes` (a declared
//    length over the cap is refused before the body arrives);
//  - cancel, closing, stall and deadline are checked at least every 50 ms,
//    so a stalled server or a cancelled request frees the calling thread
//    quickly;
//  - nothing is logged and no transfer tracing is ever switched on; error
//    texts are libcurl's fixed texts and never carry the address or headers.
// Callers map a status code to their own errors: any status is a Response.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/closing_flag.h"

namespace vellora::http {

enum class Redirects { None, HttpsOnly };

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole exchange; zero means no limit beyond the stall limit.
  std::chrono::milliseconds total_timeout{0};
  // The longest wait with no byte arriving once connected; zero means none.
  std::chrono::milliseconds stall_timeout{0};
  std::uint64_t max_response_bytes = 16 * 1024 * 1024;
  Redirects redirects = Redirects::None;
  int max_redirects = 5;
  // Ignore the proxy variables of the environment and connect directly.
  bool direct = false;
  // Set from another thread to stop the exchange.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // The closing of the core the exchange works for ends it as a cancel would.
  ClosingWatch closing;
  // With a sink: asked once with the status before the first byte of the
  // body reaches the sink, so an error page is never stored as content. A
  // false answer ends the exchange there, and `perform` answers the
  // Response with that status and no body.
  std::function<bool(long status)> accept_status;
};

struct Response {
  long status = 0;
  // Names lower-cased; those of the last response only when redirected.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty when the body went to a sink
  std::string effective_url;

  // The first header of that (lower-case) name, or empty.
  std::string header(std::string_view name) const;
};

enum class Failure {
  BadUrl,     // not an http(s) address libcurl accepts
  Network,    // resolve, connect, TLS, reset, a refused redirect
  Timeout,    // connect or total limit
  Stalled,    // connected, then no byte for the stall limit
  TooLarge,   // the body passed max_response_bytes
  Cancelled,  // the cancel flag was set
  Sink,       // the sink refused a chunk
};

struct Error {
  Failure kind = Failure::Network;
  std::string message;
  // The status the server had sent when the exchange failed, 0 when none
  // had come: a failure while the body arrives is not a failure to connect.
  long status = 0;
};

using Outcome = std::expected<Response, Error>;

// Receives the body as it arrives; returning false stops the exchange.
using Sink = std::function<bool(std::string_view chunk)>;

Outcome perform(const Request& request);
Outcome perform(const Request& request, const Sink& sink);

}  // namespace vellora::http
