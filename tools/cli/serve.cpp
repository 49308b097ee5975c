#include "serve.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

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

constexpr std::string_view kIpcPath = "/ipc/";

void refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header(std::string(kIpcErrorHeader), "text");
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

// Sends `body` as it is, with its length. httplib compresses a plain body
// with brotli at its strongest level, on every request, for any client that
// accepts it: seconds for the page's bundle or a large lesson_open reply
// (28.8 s before the first byte of a 9.9 MB lesson), and nothing saved on
// the loopback.
void send_as_is(httplib::Response& res, std::string body, std::string content_type) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), std::move(content_type),
                           [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
                           });
}

// The declared body length: 0 without one, nothing when it is not one
// plain number.
std::optional<std::uint64_t> declared_length(const httplib::Request& req) {
  auto count = req.get_header_value_count("Content-Length");
  if (count == 0) return 0;
  if (count > 1) return std::nullopt;
  std::string text = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Runs each task where it is handed in: the accepting thread's task is only
// to put a new connection in the waiting room.
class RunInPlace final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

ServeHttpServer::ServeHttpServer(const ServeOptions& options)
    : workers_(std::make_unique<httplib::ThreadPool>(options.workers)),
      idle_(std::make_unique<IdleConnections>(
          options.max_idle_connections, std::chrono::duration_cast<std::chrono::milliseconds>(options.read_timeout),
          [this](int sock) { workers_->enqueue([this, sock] { serve_connection(sock); }); })) {
  new_task_queue = [] { return new RunInPlace; };
}

ServeHttpServer::~ServeHttpServer() {
  // No connection is handed on once the waiting room is gone; then the
  // workers finish what they serve.
  idle_.reset();
  workers_->shutdown();
}

void ServeHttpServer::widen_backlog() {
  // Listening again on a listening socket only sets its backlog anew.
  ::listen(svr_sock_, SOMAXCONN);
}

bool ServeHttpServer::process_and_close_socket(socket_t sock) {
  idle_->admit(sock);
  return true;
}

void ServeHttpServer::serve_connection(socket_t sock) {
  // One request per connection: a refused request's unread body is never
  // taken for the next request.
  httplib::detail::process_client_socket(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                         write_timeout_usec_, [this](httplib::Stream& stream) {
                                           bool closed = false;
                                           return process_request(stream, true, closed, nullptr);
                                         });
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

std::string bridge_script(const std::string& token) {
  nlohmann::json config = {{"url", "/ipc/"}, {"key", token}};
  return "<script>window.__VELLORA_IPC__=" + config.dump() + ";</script>";
}

ServeServer::ServeServer(Core& core, ServeOptions options, std::string token)
    : core_(core), options_(std::move(options)), token_(std::move(token)), server_(options_) {
  std::error_code ec;
  dist_ = fs::weakly_canonical(options_.dist, ec);
  server_.set_read_timeout(options_.read_timeout.count(), 0);
  // Everything that decides whether a request is served is known from its
  // head; the body is read only after that.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return head_allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                  : httplib::Server::HandlerResponse::Handled;
  });
  server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    return head_allowed(req, res) ? 100 : res.status;
  });
  server_.Post(std::string(kIpcPath) + "([A-Za-z0-9_ ]*)",
               [this](const httplib::Request& req, httplib::Response& res) { answer_ipc(req, res); });
  server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer_file(req, res); });
}

int ServeServer::bind() {
  port_ = options_.port > 0 ? (server_.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1)
                            : server_.bind_to_any_port("127.0.0.1");
  if (port_ > 0) server_.widen_backlog();
  return port_;
}

bool ServeServer::listen() { return server_.listen_after_bind(); }

std::string ServeServer::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

bool ServeServer::head_allowed(const httplib::Request& req, httplib::Response& res) const {
  if (req.get_header_value_count("Host") != 1 || !loopback_host_allowed(req.get_header_value("Host"), port_)) {
    refuse(res, 421, "Misdirected Request");
    return false;
  }
  auto length = declared_length(req);
  if (!length) {
    refuse(res, 400, "Bad Request");
    return false;
  }
  bool chunked = req.has_header("Transfer-Encoding");
  if (req.method != "POST" || !req.path.starts_with(kIpcPath)) {
    // Only commands carry a body; anything else would be read for nothing.
    if (chunked || *length > 0) {
      refuse(res, 413, "Payload Too Large");
      return false;
    }
    return true;
  }
  auto key = req.has_header(std::string(kIpcKeyHeader))
                 ? std::optional<std::string>(req.get_header_value(std::string(kIpcKeyHeader)))
                 : std::nullopt;
  // The page and its commands share this one loopback origin; the token is the check.
  if (!ipc_sender_allowed(std::nullopt, std::nullopt, key, token_)) {
    refuse(res, kForbiddenStatus, kForbiddenText);
    return false;
  }
  // A body of unknown length could not be weighed before it is read.
  if (chunked) {
    refuse(res, 411, "Length Required");
    return false;
  }
  auto limit = ipc_body_limit(std::string_view(req.path).substr(kIpcPath.size()));
  if (limit && *length > *limit) {
    refuse(res, 413, "Payload Too Large");
    return false;
  }
  return true;
}

void ServeServer::answer_ipc(const httplib::Request& req, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(), req.headers.end());
  IpcReply reply = core_.invoke_and_wait(ipc_request_from_http(req.matches[1], req.body, headers));
  auto shape = http_reply_shape(reply.kind);
  res.status = shape.status;
  if (!shape.error_kind.empty()) res.set_header(std::string(kIpcErrorHeader), std::string(shape.error_kind));
  send_as_is(res, http_reply_body(std::move(reply)), std::string(shape.content_type));
}

void ServeServer::answer_file(const httplib::Request& req, httplib::Response& res) const {
  auto file = resolve_static(dist_, req.path);
  bool is_index = !file || file->filename() == "index.html";
  if (is_index) file = dist_ / "index.html";
  auto bytes = read_file(*file);
  if (!bytes) {
    res.status = 404;
    res.set_content("Not found", "text/plain; charset=utf-8");
    return;
  }
  if (is_index) {
    auto head = bytes->find("<head>");
    std::string script = bridge_script(token_);
    if (head == std::string::npos) bytes->insert(0, script);
    else bytes->insert(head + 6, script);
  }
  res.set_header("Cache-Control", "no-store");
  send_as_is(res, std::move(*bytes), std::string(content_type_for_path(file->string())));
}

int serve(Core& core, const ServeOptions& options) {
  auto token = random_hex(16);
  if (!token) {
    std::cerr << "no random source for the serve token\n";
    return 1;
  }
  ServeServer server(core, options, *token);
  if (server.bind() <= 0) {
    std::cerr << "cannot listen on 127.0.0.1" << (options.port > 0 ? ":" + std::to_string(options.port) : "") << "\n";
    return 1;
  }
  std::cout << server.address() << std::endl;
  return server.listen() ? 0 : 1;
}

}  // namespace vellora::cli
