#include "serve.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <netdb.h>
#include <poll.h>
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

// The token of the address the page was opened by, when the request has one.
std::optional<std::string> page_token(const httplib::Request& req) {
  if (req.get_param_value_count("token") != 1) return std::nullopt;
  return req.get_param_value("token");
}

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
  // A provider of no bytes is sent without a length, and the library then
  // waits for bytes that never come: an empty reply goes as one of length 0.
  if (body.empty()) {
    res.set_content(std::string(), std::move(content_type));
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), std::move(content_type),
                           [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Asked past its end, the reply ends rather than
                             // sending bytes that are not its own or none for ever.
                             if (offset >= shared->size()) return false;
                             return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
                           });
}

// Sends a reply's first part at once and its rest as soon as it is made, in
// chunks (its length is not known before). Bytes are never compressed.
void send_first_ahead(httplib::Response& res, IpcReply&& reply, std::string content_type) {
  auto first = std::make_shared<std::string>(std::move(reply.body));
  auto rest = std::make_shared<std::function<std::string()>>(std::move(reply.rest));
  res.set_chunked_content_provider(std::move(content_type), [first, rest](std::size_t, httplib::DataSink& sink) {
    if (!sink.write(first->data(), first->size())) return false;
    // A rest that could not be made ends the connection: the reader is told
    // that the reply was cut short rather than given part of it as whole.
    std::string more = (*rest)();
    if (more.empty() || !sink.write(more.data(), more.size())) return false;
    sink.done();
    return true;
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

// A request as the waiting room read it, for the library to read as if from
// its connection. Its bytes come from memory and end where they end: the
// socket is never read, so a worker never waits for a client to send.
// Answers go to the socket (none: they are dropped), each write waiting at
// most `write_timeout` for room to go on.
class ReceivedStream final : public httplib::Stream {
 public:
  ReceivedStream(int socket, ReceivedRequest request, std::chrono::microseconds write_timeout)
      : socket_(socket), request_(std::move(request)), write_timeout_(write_timeout) {}

  bool is_readable() const override { return piece_ < request_.bytes.size(); }
  bool is_writable() const override { return socket_ >= 0 && room_to_write(); }

  ssize_t read(char* ptr, std::size_t size) override {
    auto& pieces = request_.bytes;
    while (piece_ < pieces.size() && offset_ == pieces[piece_].size()) {
      // Read once: given back at once, so the body is not held twice.
      std::string().swap(pieces[piece_]);
      ++piece_;
      offset_ = 0;
    }
    if (piece_ == pieces.size()) return 0;
    std::size_t n = std::min(size, pieces[piece_].size() - offset_);
    std::memcpy(ptr, pieces[piece_].data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (socket_ < 0) return static_cast<ssize_t>(size);
    // Whole or not at all: the library takes a short write of a head as
    // written.
    std::size_t sent = 0;
    while (sent < size) {
      auto n = ::send(socket_, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      if (!room_to_write()) return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
  socket_t socket() const override { return socket_; }

 private:
  bool room_to_write() const {
    pollfd polled{socket_, POLLOUT, 0};
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(write_timeout_).count();
    int n;
    do n = ::poll(&polled, 1, static_cast<int>(ms));
    while (n < 0 && errno == EINTR);
    return n > 0 && (polled.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }

  void address_of(int (*which)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (socket_ < 0 || which(socket_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return;
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return;
    ip = host;
    port = std::atoi(service);
  }

  int socket_;
  ReceivedRequest request_;
  std::chrono::microseconds write_timeout_;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace

// A head read by the library's own parser, so the waiting room reads a head
// exactly as the worker will.
class HeadParser final : public httplib::Server {
 public:
  HeadParser() {
    // Nothing past the head is read, and nothing is answered.
    set_pre_routing_handler([](const httplib::Request&, httplib::Response&) { return HandlerResponse::Handled; });
  }
  // Nothing for a head the library refuses to parse.
  std::optional<httplib::Request> parse(std::string_view head) {
    ReceivedStream stream(-1, ReceivedRequest{{std::string(head)}, false}, {});
    std::optional<httplib::Request> parsed;
    bool closed = false;
    process_request(stream, true, closed, [&parsed](httplib::Request& req) { parsed = req; });
    return parsed;
  }
};

ServeHttpServer::ServeHttpServer(const ServeOptions& options, HeadCheck head_allowed)
    : head_allowed_(std::move(head_allowed)),
      head_parser_(std::make_unique<HeadParser>()),
      workers_(std::make_unique<httplib::ThreadPool>(options.workers)),
      pending_(std::make_unique<PendingRequests>(
          PendingRequests::Limits{.max_waiting = options.max_waiting_connections,
                                  .timeout = options.request_timeout,
                                  .min_body_rate = options.min_body_rate},
          [this](std::string_view head) { return judge(head); },
          [this](int sock, ReceivedRequest request) {
            // The pool's task is copied; the bytes go with it by pointer.
            auto taken = std::make_shared<ReceivedRequest>(std::move(request));
            workers_->enqueue([this, sock, taken] { serve_connection(sock, std::move(*taken)); });
          })) {
  new_task_queue = [] { return new RunInPlace; };
  // The library's own options add SO_REUSEPORT: a second server on a port
  // in use would then start too, and the two would share its connections,
  // each answering the other's page with 403. Only a port left in TIME_WAIT
  // by a server that has ended is taken again.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

ServeHttpServer::~ServeHttpServer() {
  // No connection is handed on once the waiting room is gone; then the
  // workers finish what they serve.
  pending_.reset();
  workers_->shutdown();
}

void ServeHttpServer::widen_backlog() {
  // Listening again on a listening socket only sets its backlog anew.
  ::listen(svr_sock_, SOMAXCONN);
}

bool ServeHttpServer::process_and_close_socket(socket_t sock) {
  pending_->admit(sock);
  return true;
}

HeadVerdict ServeHttpServer::judge(std::string_view head) {
  auto req = head_parser_->parse(head);
  if (!req) return {};
  httplib::Response refusal;
  if (!head_allowed_(*req, refusal)) return {};
  // The check has refused every length that is not one plain number.
  return {.answer_now = false,
          .body_length = declared_length(*req).value_or(0),
          .expects_continue = req->get_header_value("Expect") == "100-continue"};
}

void ServeHttpServer::serve_connection(socket_t sock, ReceivedRequest request) {
  bool whole = request.whole;
  ReceivedStream stream(sock, std::move(request),
                        std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
  // One request per connection: a refused request's unread body is never
  // taken for the next request.
  bool closed = false;
  process_request(stream, true, closed, [whole](httplib::Request& req) {
    if (whole) {
      // Its body is in already: no "100 Continue" after the waiting room's.
      req.headers.erase("Expect");
      // The library reads it in 4 KiB pieces into a string that grows as it
      // goes: a megabyte's picture was copied into fresh memory again and
      // again. Room for all of it (held in memory already) is made at once.
      req.body.reserve(static_cast<std::size_t>(declared_length(req).value_or(0)));
    }
    // Every reply goes whole. The page never asks for a range, and the
    // library cuts a reply to one without weighing it against the reply's
    // size.
    req.headers.erase("Range");
    req.ranges.clear();
  });
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

std::string bridge_script(const std::string& token) {
  nlohmann::json config = {{"url", "/ipc/"}, {"key", token}};
  return "<script>window.__VELLORA_IPC__=" + config.dump() + ";</script>";
}

ServeServer::ServeServer(Core& core, ServeOptions options, std::string token)
    : core_(core),
      options_(std::move(options)),
      token_(std::move(token)),
      server_(options_,
              [this](const httplib::Request& req, httplib::Response& res) { return head_allowed(req, res); }) {
  std::error_code ec;
  dist_ = fs::weakly_canonical(options_.dist, ec);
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
  errno = 0;
  port_ = options_.port > 0 ? (server_.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1)
                            : server_.bind_to_any_port("127.0.0.1");
  int err = errno;
  if (port_ > 0) {
    server_.widen_backlog();
    bind_failure_.clear();
    return port_;
  }
  std::string where = "127.0.0.1" + (options_.port > 0 ? ":" + std::to_string(options_.port) : std::string());
  bind_failure_ = err == EADDRINUSE ? "cannot listen on " + where + ": the port is already in use"
                  : err != 0        ? "cannot listen on " + where + ": " + std::strerror(err)
                                    : "cannot listen on " + where;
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
  IpcRequest call = ipc_request_from_http(req.matches[1], req.body, headers);
  bool quiet = ipc_call_quiet(call);
  IpcReply reply = core_.invoke_and_wait(std::move(call));
  auto shape = http_reply_shape(reply.kind, quiet);
  res.status = shape.status;
  if (!shape.error_kind.empty()) res.set_header(std::string(kIpcErrorHeader), std::string(shape.error_kind));
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.in_parts()) {
    send_first_ahead(res, std::move(reply), std::string(shape.content_type));
    return;
  }
  send_as_is(res, http_reply_body(std::move(reply)), std::string(shape.content_type));
}

void ServeServer::answer_file(const httplib::Request& req, httplib::Response& res) const {
  auto file = resolve_static(dist_, req.path);
  bool is_index = !file || file->filename() == "index.html";
  // The page carries the key to every command: it goes only to a request
  // that came by the printed address, never to any other local program that
  // asks for the page. Without the token the page goes bare, as the browser's
  // own requests (its icon) are answered, so they log no refusal.
  bool keyed = is_index && ipc_sender_allowed(std::nullopt, std::nullopt, page_token(req), token_);
  if (is_index) file = dist_ / "index.html";
  auto bytes = read_file(*file);
  if (!bytes) {
    res.status = 404;
    res.set_content("Not found", "text/plain; charset=utf-8");
    return;
  }
  if (keyed) {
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
    std::cerr << server.bind_failure() << "\n";
    return 1;
  }
  std::cout << server.address() << std::endl;
  return server.listen() ? 0 : 1;
}

}  // namespace vellora::cli
