// `vellora-cli serve`: the front end and its IPC over HTTP on 127.0.0.1, for
// browser tests that drive the real core.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <httplib.h>

#include "cli/idle_connections.h"
#include "lib/core.h"

namespace vellora::cli {

struct ServeOptions {
  std::filesystem::path dist = "dist";
  int port = 0;  // 0: any free port
  // How long a connection may stay silent, before its request or within
  // it, before it is closed.
  std::chrono::seconds read_timeout{5};
  // Connections that have sent nothing yet wait without a worker; this many
  // at most, and past that the one that has waited longest is closed.
  std::size_t max_idle_connections = 256;
  // Connections served at once: those that are sending a request or being
  // answered. A silent one never takes a worker.
  std::size_t workers = 64;
};

// The HTTP server: a connection reaches a worker only once it has sent
// something, so idle connections cannot keep a request waiting.
class ServeHttpServer final : public httplib::Server {
 public:
  explicit ServeHttpServer(const ServeOptions& options);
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
  // On a worker: one request, then the connection is closed.
  void serve_connection(socket_t sock);

  std::unique_ptr<httplib::ThreadPool> workers_;
  std::unique_ptr<IdleConnections> idle_;
};

class ServeServer {
 public:
  ServeServer(Core& core, ServeOptions options, std::string token);
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  // Binds 127.0.0.1; the port, or -1.
  int bind();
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
  ServeHttpServer server_;
};

// Serves until the process is stopped. Prints the address line first.
int serve(Core& core, const ServeOptions& options);

// The page's view of the bridge, injected into index.html before its scripts.
std::string bridge_script(const std::string& token);

}  // namespace vellora::cli
