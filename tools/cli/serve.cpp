#include "serve.h"

#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include <httplib.h>

#include "ipc/http_transport.h"
#include "util/random.h"

namespace fs = std::filesystem;

namespace vellora::cli {

namespace {

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file under `root` for a request path; nothing for paths that would
// leave the folder or do not name a regular file.
std::optional<fs::path> resolve_static(const fs::path& root, const std::string& request_path) {
  if (request_path.find("..") != std::string::npos || request_path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path candidate = fs::weakly_canonical(root / fs::path(request_path).relative_path(), ec);
  if (ec) return std::nullopt;
  auto rel = candidate.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

}  // namespace

std::string bridge_script(const std::string& token) {
  nlohmann::json config = {{"url", "/ipc/"}, {"key", token}};
  return "<script>window.__VELLORA_IPC__=" + config.dump() + ";</script>";
}

int serve(Core& core, const fs::path& dist_in, int port) {
  auto token = random_hex(16);
  if (!token) {
    std::cerr << "no random source for the serve token\n";
    return 1;
  }
  std::error_code ec;
  fs::path dist = fs::weakly_canonical(dist_in, ec);
  httplib::Server server;

  server.Post(R"(/ipc/([A-Za-z0-9_ ]*))", [&](const httplib::Request& req, httplib::Response& res) {
    auto key = req.has_header(std::string(kIpcKeyHeader))
                   ? std::optional<std::string>(req.get_header_value(std::string(kIpcKeyHeader)))
                   : std::nullopt;
    // The page and its commands share this one loopback origin; the token is the check.
    if (!ipc_sender_allowed(std::nullopt, std::nullopt, key, *token)) {
      res.status = kForbiddenStatus;
      res.set_header(std::string(kIpcErrorHeader), "text");
      res.set_content(std::string(kForbiddenText), "text/plain; charset=utf-8");
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(), req.headers.end());
    IpcReply reply = core.invoke_and_wait(ipc_request_from_http(req.matches[1], req.body, headers));
    auto shape = http_reply_shape(reply.kind);
    res.status = shape.status;
    if (!shape.error_kind.empty()) res.set_header(std::string(kIpcErrorHeader), std::string(shape.error_kind));
    res.set_content(reply.body, std::string(shape.content_type));
  });

  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    auto file = resolve_static(dist, req.path);
    bool is_index = !file || file->filename() == "index.html";
    if (is_index) file = dist / "index.html";
    auto bytes = read_file(*file);
    if (!bytes) {
      res.status = 404;
      res.set_content("Not found", "text/plain; charset=utf-8");
      return;
    }
    if (is_index) {
      auto head = bytes->find("<head>");
      std::string script = bridge_script(*token);
      if (head == std::string::npos) bytes->insert(0, script);
      else bytes->insert(head + 6, script);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(*bytes, std::string(content_type_for_path(file->string())));
  });

  int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "cannot listen on 127.0.0.1" << (port > 0 ? ":" + std::to_string(port) : "") << "\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << bound << "/?token=" << *token << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace vellora::cli
