#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "services/update/update_service.h"
#include "support/gate.h"
#include "support/local_server.h"
#include "support/release_signer.h"

namespace vellora::test {

// A release server on 127.0.0.1: the manifest at "/releases/latest.json"
// (body and status as set), an installer at "/files/<name>", and answers
// that misbehave. The updater built by `settings()` trusts `signer`.
class ReleaseServer {
 public:
  ReleaseServer() {
    auto& s = local.server;
    s.Get("/releases/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_hits;
      std::lock_guard lock(mutex_);
      res.status = manifest_status_;
      if (!manifest_.empty() || res.status == 200) res.set_content(manifest_, "application/json");
    });
    s.Get(R"(/files/(.+))", [this](const httplib::Request&, httplib::Response& res) {
      ++installer_hits;
      std::lock_guard lock(mutex_);
      res.set_content(installer_, "application/octet-stream");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "/releases/latest.json");
    });
    s.Get("/found", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/releases/latest.json"); });
    // A head, one byte of the body, then nothing until released; under
    // "/stall/" for an installer's address.
    auto stall = [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("{", 1);
        release.wait();
        sink.done();
        return true;
      });
    };
    s.Get("/stall-body", stall);
    s.Get(R"(/stall/(.+))", stall);
    // Accepts the request and answers nothing until released; likewise.
    auto silent = [this](const httplib::Request&, httplib::Response& res) {
      release.wait();
      res.set_content("{}", "application/json");
    };
    s.Get("/silent", silent);
    s.Get(R"(/silent/(.+))", silent);
    local.start();
  }
  ~ReleaseServer() {
    release.open();
    local.stop();
  }

  void set_manifest(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
  }
  void set_installer(std::string bytes) {
    std::lock_guard lock(mutex_);
    installer_ = std::move(bytes);
  }

  UpdateSettings settings(const ReleaseSigner& signer, const std::string& manifest_path = "/releases/latest.json") {
    UpdateSettings u;
    u.hosts = {"vellora.ormivale.net", "staging.vellora.ormivale.net", "download.ormivale.net"};
    u.manifest_url = local.url(manifest_path);
    u.signing = {signer.public_hex(), "VELLORA-CTL1", "VELLORA-ART1"};
    // Room for a loaded machine: a test of a server that never answers sets
    // a short limit of its own.
    u.manifest = {262'144, std::chrono::minutes(2), std::chrono::minutes(1)};
    u.installer = {1'000'000, std::chrono::minutes(2), std::chrono::minutes(1)};
    // What the recording launcher "starts"; the machine's own list is empty.
    u.runnable_installers = {"msi", "exe", "zip"};
    return u;
  }

  std::string url(const std::string& path) const { return local.url(path); }

  std::atomic<int> manifest_hits{0};
  std::atomic<int> installer_hits{0};
  Gate release;

 private:
  LocalServer local;
  std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::string installer_;
};

}  // namespace vellora::test
