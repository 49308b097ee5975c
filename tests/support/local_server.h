#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace vellora::test {

// A real HTTP server on 127.0.0.1 and a free port, standing in for an outside
// service. Routes are added on `server` before `start()`; it stops with the
// object. A handler that blocks must be released before the object ends
// (see Gate), or stopping waits for it.
class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vellora::test
