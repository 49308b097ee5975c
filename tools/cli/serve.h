// `vellora-cli serve`: the front end and its IPC over HTTP on 127.0.0.1, for
// browser tests that drive the real core.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "cli/pending_requests.h"
#include "lib/core.h"

namespace vellora::cli {

struct ServeOptions {
  std::filesystem::path dist = "dist";
  int port = 0;  // 0: any free port
  // A request's head must be in within this of its connection being
  // opened, and its body within this plus the time its declared length
  // takes at `min_body_rate`; a connection still sending then is closed.
  std::chrono::milliseconds request_timeout{5000};
  // Bytes per second: far below a real upload on the loopback, so only a
  // client that trickles its body runs out of time.
  std::uint64_t min_body_rate = 1 << 20;
  // Connections whose request is not all in wait without a worker; this
  // many at most, and past that one is closed to make room.
  std::size_t max_waiting_connections = 256;
  // Requests answered at once. Only a request that is all in takes one.
  std::size_t workers = 64;
};

class HeadParser;

// The HTTP server: a connection reaches a worker only once its whole
// request is in, or its head alone can be answered, so no client that is
// slow to send can keep a request waiting.
class ServeHttpServer final : public httplib::Server {
 public:
  // Whether a request is served at all, from its head alone; when not, it
  // fills in the refusal.
  using HeadCheck = std::function<bool(const httplib::Request&, httplib::Response&)>;

  ServeHttpServer(const ServeOptions& options, HeadCheck head_allowed);
  ~ServeHttpServer() override;
  // Once bound: the library listens with a backlog of 5, so a burst of
  // connections (a browser opening several, a client opening hundreds)
  // overflows it and the ones past it wait a second for the handshake to be
  // sent again.
  void widen_backlog();

 private:
  // Called by the accepting thread for each new connection, through a task
  // queue that runs it there: it only puts the connection in the waiting
  // room.
  bool process_and_close_socket(socket_t sock) override;
  // On the waiting room's thread, with a head that has just come in whole.
  HeadVerdict judge(std::string_view head);
  // On a worker: one request, from what the waiting room read; then the
  // connection is closed.
  void serve_connection(socket_t sock, ReceivedRequest request);

  HeadCheck head_allowed_;
  std::unique_ptr<HeadParser> head_parser_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::unique_ptr<PendingRequests> pending_;
};

class ServeServer {
 public:
  ServeServer(Core& core, ServeOptions options, std::string token);
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  // Binds 127.0.0.1; the port, or -1 with bind_failure() saying why (a
  // port in use is never shared).
  int bind();
  const std::string& bind_failure() const { return bind_failure_; }
  // Serves until stop(); false when it could not.
  bool listen();
  void stop() { server_.stop(); }
  // The address to open: http://127.0.0.1:PORT/?token=TOKEN
  std::string address() const;

 private:
  bool head_allowed(const httplib::Request& req, httplib::Response& res) const;
  void answer_ipc(const httplib::Request& req, httplib::Response& res);
  void answer_file(const httplib::Request& req, httplib::Response& res) const;

  Core& core_;
  ServeOptions options_;
  std::string token_;
  std::filesystem::path dist_;
  int port_ = -1;
  std::string bind_failure_;
  ServeHttpServer server_;
};

// Serves until the process is stopped. Prints the address line first.
int serve(Core& core, const ServeOptions& options);

// The page's view of the bridge, injected into index.html before its scripts.
std::string bridge_script(const std::string& token);

}  // namespace vellora::cli
