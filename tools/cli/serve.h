// `vellora-cli serve`: the front end and its IPC over HTTP on 127.0.0.1, for
// browser tests that drive the real core.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <httplib.h>

#include "lib/core.h"

namespace vellora::cli {

struct ServeOptions {
  std::filesystem::path dist = "dist";
  int port = 0;  // 0: any free port
  // How long a connection may stay silent, between requests or within one,
  // before it is closed.
  std::chrono::seconds read_timeout{5};
  // Connections served at once. Each open connection holds one, idle or not,
  // so there are far more than a few idle or slow clients can take.
  std::size_t workers = 64;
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
  httplib::Server server_;
};

// Serves until the process is stopped. Prints the address line first.
int serve(Core& core, const ServeOptions& options);

// The page's view of the bridge, injected into index.html before its scripts.
std::string bridge_script(const std::string& token);

}  // namespace vellora::cli
