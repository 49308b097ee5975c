// Stand-ins for the 3-D model dataset host and the USD converters: a real
// HTTP server on 127.0.0.1 that counts its requests, and converter scripts
// in a folder of their own that log each run.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/local_server.h"
#include "support/temp_dir.h"

namespace vellora::test {

// Serves "/datasets/nvidia/simready-assets/resolve/main/<id>/simready_usd/
// payloads/geometries.usd": the model's text for a known id, 404 for any
// other, and for "stalled" a first chunk and then nothing until `release`
// opens. `hold` keeps every answer back until it opens, when `holding` is
// set.
class FakeDataset {
 public:
  FakeDataset() {
    server.server.Get(R"(/datasets/nvidia/simready-assets/resolve/main/([^/]+)/simready_usd/payloads/geometries\.usd)",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        std::string id = req.matches[1];
                        {
                          std::lock_guard lock(mutex_);
                          ++hits_[id];
                        }
                        if (holding) hold.wait();
                        if (id == "stalled") {
                          res.set_chunked_content_provider("application/octet-stream",
                                                           [this](size_t offset, httplib::DataSink& sink) {
                                                             if (offset == 0) return sink.write("#usda 1.0\n", 10);
                                                             release.wait();
                                                             sink.done();
                                                             return true;
                                                           });
                          return;
                        }
                        auto it = models.find(id);
                        if (it == models.end()) {
                          res.status = 404;
                          res.set_content("Entry not found", "text/plain");
                          return;
                        }
                        res.set_content(it->second, "application/octet-stream");
                      });
  }
  ~FakeDataset() {
    release.open();
    hold.open();
  }
  void start() { server.start(); }
  std::string origin() const { return server.url(); }
  int hits(const std::string& id) {
    std::lock_guard lock(mutex_);
    return hits_[id];
  }

  std::map<std::string, std::string> models;  // fill before start()
  bool holding = false;                       // set before start()
  Gate hold;
  Gate release;
  LocalServer server;

 private:
  std::mutex mutex_;
  std::map<std::string, int> hits_;
};

// How a fake converter behaves.
enum class Converts {
  Writes,        // writes the OBJ and exits 0
  WritesFails,   // writes the OBJ and exits 1
  Silent,        // exits 0 and writes nothing
  Fails,         // exits 1
  Hangs,         // writes the OBJ, then waits for ever
  LeavesHelper,  // writes the OBJ, starts a helper that outlives it, exits 0
  WritesLink,    // makes the output a link to `link_target`, exits 0
  WritesEmpty,   // leaves an empty output file, exits 0
  WritesFolder,  // makes the output a folder, exits 0
  // Starts a helper in a session of its own (so outside the converter's
  // process group), writes the OBJ and exits 0, or waits for ever.
  LeavesSessionHelper,
  HangsWithSessionHelper,
};

// Fake `usd2obj` and `blender` in `bin`; every run appends
// "<program> <argument count>" to `runs.log`. The OBJ written holds the
// program's name and the input's bytes, padded past 64 bytes.
class FakeConverters {
 public:
  explicit FakeConverters(const std::filesystem::path& root)
      : bin(root / "bin"), log(root / "runs.log"), helper_pid(root / "helper.pid"), link_target(root / "secret.txt") {
    std::filesystem::create_directories(bin);
  }

  void set(const std::string& program, Converts how) {
    std::string body = "#!/bin/sh\necho \"$(basename \"$0\") $#\" >> '" + log.string() +
                       "'\n"
                       "for a; do input=$output; output=$a; done\n";
    std::string write = "{ echo \"# $(basename \"$0\")\"; cat \"$input\"; printf '%070d\\n' 0; } > \"$output\"\n";
    switch (how) {
      case Converts::Writes: body += write + "exit 0\n"; break;
      case Converts::WritesFails: body += write + "exit 1\n"; break;
      case Converts::Silent: body += "exit 0\n"; break;
      case Converts::Fails: body += "exit 1\n"; break;
      case Converts::Hangs: body += write + "sleep 1000\n"; break;
      case Converts::LeavesHelper:
        body += write + "sleep 1000 >/dev/null 2>&1 &\necho $! > '" + helper_pid.string() + "'\nexit 0\n";
        break;
      case Converts::WritesLink: body += "ln -s '" + link_target.string() + "' \"$output\"\nexit 0\n"; break;
      case Converts::WritesEmpty: body += ": > \"$output\"\nexit 0\n"; break;
      case Converts::WritesFolder: body += "mkdir \"$output\"\nexit 0\n"; break;
      case Converts::LeavesSessionHelper:
      case Converts::HangsWithSessionHelper:
        body += "setsid sleep 1000 >/dev/null 2>&1 &\necho $! > '" + helper_pid.string() + "'\n" + write +
                (how == Converts::LeavesSessionHelper ? "exit 0\n" : "sleep 1000\n");
        break;
    }
    auto path = bin / program;
    std::ofstream(path, std::ios::trunc) << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  void remove(const std::string& program) { std::filesystem::remove(bin / program); }
  std::string path_of(const std::string& program) const { return (bin / program).string(); }

  // The programs run so far, in order.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void forget_runs() { std::filesystem::remove(log); }

  std::filesystem::path bin;
  std::filesystem::path log;
  std::filesystem::path helper_pid;   // written by the kinds that start a helper
  std::filesystem::path link_target;  // named by WritesLink
};

}  // namespace vellora::test
