#include "serve.h"

#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include <httplib.h>

#include "util/random.h"

namespace fs = std::filesystem;

namespace vellora::cli {

namespace {

std::string content_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},         {".map", "application/json"}, {".txt", "text/plain; charset=utf-8"},
  };
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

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
    res.set_header("x-ipc-error", "text");
    if (req.get_header_value("x-vellora-key") != *token) {
      res.status = 403;
      res.set_content("Forbidden", "text/plain; charset=utf-8");
      return;
    }
    IpcRequest call;
    call.command = req.matches[1];
    call.body = req.body;
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.starts_with("x-") && lower != "x-vellora-key") call.headers[lower] = value;
    }
    IpcReply reply = core.invoke_and_wait(std::move(call));
    switch (reply.kind) {
      case IpcReply::Kind::Json:
        res.headers.erase("x-ipc-error");
        res.set_content(reply.body, "application/json");
        break;
      case IpcReply::Kind::Bytes:
        res.headers.erase("x-ipc-error");
        res.set_content(reply.body, "application/octet-stream");
        break;
      case IpcReply::Kind::Error:
        res.status = 400;
        res.set_header("x-ipc-error", "app");
        res.set_content(reply.body, "application/json");
        break;
      case IpcReply::Kind::Refusal:
        res.status = 400;
        res.set_content(reply.body, "text/plain; charset=utf-8");
        break;
    }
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
    res.set_content(*bytes, content_type(*file));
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
