#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/gate.h"

namespace vellora::test {

// A real HTTP server on 127.0.0.1 and a free port, standing in for an outside
// service. Routes are added on `server` before `start()`; it stops with the
// object. A handler that blocks must be released before the object ends
// (see Gate), or stopping waits for it: one that waits on `held` is
// released by the stop itself.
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
    held.open();
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Answers in chunks: FIRST at once, the end only once `held` opens, as a
  // service that stalls halfway through its answer.
  void answer_halfway(httplib::Response& res, const std::string& type, std::string first) {
    res.set_chunked_content_provider(type, [this, first](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write(first.data(), first.size());
      held.wait();
      sink.done();
      return true;
    });
  }

  httplib::Server server;
  Gate held;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vellora::test
