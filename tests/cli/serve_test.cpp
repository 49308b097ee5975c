// `vellora-cli serve` as another program on this machine meets it: raw
// sockets on 127.0.0.1 against the server, run in-process so that its read
// timeout can be an hour and a stall cannot hide behind a short one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "cli/serve.h"
#include "support/piped_program.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";
// The page's path as the printed address names it.
const std::string kPage = "/?token=" + kToken;

// One client connection. A read gives up after `guard`, so a server that
// stalls fails the test instead of hanging it.
class Socket {
 public:
  explicit Socket(int port, int guard_seconds = 30) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval guard{guard_seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One response: its head and its body; what came before the guard ran out
  // otherwise.
  std::string response() {
    std::string text;
    std::size_t want = std::string::npos;
    while (text.size() < want) {
      char buf[4096];
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      auto head_end = text.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        // Without a length, the body ends where the server closes.
        auto at = lower(text.substr(0, head_end)).find("content-length:");
        if (at != std::string::npos) want = head_end + 4 + std::stoul(text.substr(at + 15));
      }
    }
    return text;
  }

  // True when the server has closed its end (and sent nothing more).
  bool closed_by_server() {
    char ch;
    return ::recv(fd_, &ch, 1, 0) == 0;
  }

  std::string read_exactly(std::size_t n) {
    std::string text(n, '\0');
    auto got = ::recv(fd_, text.data(), n, MSG_WAITALL);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
  }

  // Sends `drip` a byte at a time, the next one only once `pace` has passed
  // with the connection still open. True when the server closed it before
  // the drip ran out, having answered nothing.
  bool dropped_while_trickling(std::string_view drip, std::chrono::milliseconds pace) {
    for (char ch : drip) {
      if (::send(fd_, &ch, 1, MSG_NOSIGNAL) != 1) return true;
      pollfd polled{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&polled, 1, static_cast<int>(pace.count())) > 0) {
        char got;
        // The end of the stream, or reset for bytes it never read.
        return ::recv(fd_, &got, 1, 0) <= 0;
      }
    }
    return false;
  }

 private:
  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }
  int fd_;
  bool connected_ = false;
};

int status_of(const std::string& response) {
  return response.starts_with("HTTP/1.1 ") ? std::stoi(response.substr(9, 3)) : 0;
}

class Serve : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<Core> core;
  std::unique_ptr<cli::ServeServer> server;
  std::thread loop;
  int port = -1;

  void SetUp() override {
    test::write_text(dir / "dist/index.html", "<!doctype html><html><head></head><body></body></html>");
    auto created =
        Core::create(dir / "data", std::make_unique<MemorySecretStore>(), std::make_shared<SystemClock>(), config());
    ASSERT_TRUE(created);
    core = std::move(*created);
    server = std::make_unique<cli::ServeServer>(*core, options(), kToken);
    port = server->bind();
    ASSERT_GT(port, 0);
    loop = std::thread([this] { server->listen(); });
  }

  // Every client socket is closed by now, so no connection holds a worker.
  void TearDown() override {
    if (!server) return;
    server->stop();
    if (loop.joinable()) loop.join();
  }

  virtual Config config() const { return {}; }

  virtual cli::ServeOptions options() const {
    cli::ServeOptions options;
    options.dist = dir / "dist";
    options.request_timeout = std::chrono::hours(1);
    return options;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // A reply taken apart: its status, its head in lower case, its body.
  struct Reply {
    int status = 0;
    std::string head;
    std::string body;
  };

  // A command sent as the page sends it, with the header lines `extra_head`.
  Reply post_command(const std::string& command, const std::string& body, const std::string& extra_head = "") {
    Socket client(port);
    EXPECT_TRUE(client.send(
        "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + host() + "\r\nx-vellora-key: " + kToken + "\r\n" + extra_head +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string reply = client.response();
    auto head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos) return {0, reply, ""};
    std::string head = reply.substr(0, head_end);
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return {status_of(reply), head, reply.substr(head_end + 4)};
  }
};

TEST_F(Serve, RefusesFromTheHeadBeforeReadingAnyBody) {
  const std::string gib = "Content-Length: 1073741824\r\n";
  const std::string key = "x-vellora-key: " + kToken + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"a command without the key", "POST /ipc/lesson_save HTTP/1.1\r\n" + gib, 403},
      {"a command with a wrong key",
       "POST /ipc/lesson_save HTTP/1.1\r\nx-vellora-key: " + std::string(32, '0') + "\r\n" + gib, 403},
      {"a keyless command that waits for 100 Continue",
       "POST /ipc/library_list HTTP/1.1\r\nExpect: 100-continue\r\n" + gib, 403},
      {"a document larger than lesson_save ever takes", "POST /ipc/lesson_save HTTP/1.1\r\n" + key + gib, 413},
      {"arguments larger than library_list ever takes", "POST /ipc/library_list HTTP/1.1\r\n" + key + gib, 413},
      {"a command body of unknown length", "POST /ipc/library_list HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + key,
       411},
      {"a page request with a body", "GET / HTTP/1.1\r\n" + gib, 413},
  };
  for (const auto& c : cases) {
    Socket client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.head + "Host: " + host() + "\r\n\r\n")) << c.what;
    std::string reply = client.response();
    EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply;
    EXPECT_EQ(reply.find(kToken), std::string::npos) << c.what;
    // The unread body is never taken for a next request.
    EXPECT_TRUE(client.closed_by_server()) << c.what;
  }

  Socket client(port);
  ASSERT_TRUE(client.send("POST /ipc/lesson_new_id HTTP/1.1\r\nHost: " + host() + "\r\nx-vellora-key: " + kToken +
                          "\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(status_of(client.response()), 200);
}

TEST_F(Serve, AnswersOnlyTheNamesItWasReachedBy) {
  struct Case {
    const char* what;
    std::string request;
    bool served;
  } cases[] = {
      {"its address", "GET " + kPage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n", true},
      {"localhost", "GET " + kPage + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n", true},
      {"a rebound name", "GET " + kPage + " HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) + "\r\n",
       false},
      {"another port", "GET " + kPage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n", false},
      {"no Host at all", "GET " + kPage + " HTTP/1.0\r\n", false},
      {"two Hosts",
       "GET " + kPage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nHost: attacker.example\r\n",
       false},
      {"a command from a rebound name",
       "POST /ipc/folder_create HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) +
           "\r\nx-vellora-key: " + kToken + "\r\nContent-Length: 12\r\n",
       false},
  };
  for (const auto& c : cases) {
    Socket client(port);
    bool is_post = c.request.starts_with("POST");
    ASSERT_TRUE(client.send(c.request + "\r\n" + (is_post ? R"({"name":"x"})" : ""))) << c.what;
    std::string reply = client.response();
    EXPECT_EQ(status_of(reply), c.served ? 200 : 421) << c.what << ": " << reply;
    EXPECT_EQ(reply.find(kToken) != std::string::npos, c.served) << c.what;
  }
  // The refused command did not run.
  auto folders = core->invoke_and_wait({"folder_list", "{}", {}});
  EXPECT_EQ(folders.body, "[]");
}

// The page holds the key to every command: only a request that came by the
// printed address, its token with it, gets it. The page's other files hold
// no key and need none.
TEST_F(Serve, ThePageAndItsKeyGoOnlyToARequestCarryingTheToken) {
  test::write_text(dir / "dist/assets/app.js", "console.log(1)");
  struct Case {
    const char* what;
    std::string path;
    bool keyed;
  } cases[] = {
      {"the page by its address", kPage, true},
      {"the page's file by name, with the token", "/index.html?token=" + kToken, true},
      {"the page without a token", "/", false},
      {"the page's file by name", "/index.html", false},
      {"another path the page would answer", "/lesson/les_1", false},
      {"the browser's own icon", "/favicon.ico", false},
      {"a wrong token", "/?token=" + std::string(32, '0'), false},
      {"the token cut short", "/?token=" + kToken.substr(0, 31), false},
      {"the token under another name", "/?key=" + kToken, false},
      {"an empty token", "/?token=", false},
  };
  for (const auto& c : cases) {
    Socket client(port);
    ASSERT_TRUE(client.send("GET " + c.path + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n")) << c.what;
    std::string reply = client.response();
    // Bare or keyed, the page is answered: a refusal would be logged by the
    // browser for the requests it makes of its own.
    EXPECT_EQ(status_of(reply), 200) << c.what << ": " << reply;
    EXPECT_EQ(reply.find("window.__VELLORA_IPC__") != std::string::npos, c.keyed) << c.what << ": " << reply;
    // The path itself is not echoed: the key is nowhere in a bare page.
    EXPECT_TRUE(c.keyed || reply.find(kToken) == std::string::npos) << c.what << ": " << reply;
  }
  Socket client(port);
  ASSERT_TRUE(client.send("GET /assets/app.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  std::string reply = client.response();
  EXPECT_EQ(status_of(reply), 200) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nconsole.log(1)")) << reply;
}

TEST_F(Serve, SendsFilesAsTheyAreToABrowserThatAcceptsCompression) {
  // Text that compresses well, as a script bundle does.
  std::string bundle;
  for (int i = 0; i < 20000; ++i)
    bundle += "export const value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  test::write_text(dir / "dist/assets/index-x.js", bundle);

  Socket client(port);
  ASSERT_TRUE(client.send("GET /assets/index-x.js HTTP/1.1\r\nHost: " + host() +
                          "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n\r\n"));
  std::string reply = client.response();
  ASSERT_EQ(status_of(reply), 200) << reply.substr(0, 300);
  auto head_end = reply.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  std::string head = reply.substr(0, head_end);
  for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(head.find("content-encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("content-length: " + std::to_string(bundle.size())), std::string::npos) << head;
  EXPECT_EQ(reply.substr(head_end + 4), bundle);
}

TEST_F(Serve, SendsCommandRepliesAsTheyAreToABrowserThatAcceptsCompression) {
  struct Case {
    const char* what;
    std::string command;
    std::string body;
    int status;
  } cases[] = {
      {"a reply", "lesson_new_id", "{}", 200},
      {"an error of the app", "lesson_open", R"({"id":"les_missing"})", 400},
  };
  for (const auto& c : cases) {
    auto [status, head, body] = post_command(c.command, c.body, "Accept-Encoding: br, gzip\r\n");
    EXPECT_EQ(status, c.status) << c.what << "\n" << head;
    EXPECT_EQ(head.find("content-encoding"), std::string::npos) << c.what << "\n" << head;
    EXPECT_NE(head.find("content-length: " + std::to_string(body.size())), std::string::npos) << c.what << "\n" << head;
    EXPECT_TRUE(nlohmann::json::accept(body)) << c.what << ": " << body;
  }
}

TEST_F(Serve, SendsJsonRepliesInAsciiThatReadBackAsTheCoreWroteThem) {
  // Vietnamese, a character beyond the plane, control characters, a lone
  // surrogate a page saved, and a name outside ASCII.
  const std::string doc =
      "{\"schemaVersion\":2,\"id\":\"les_1\",\"title\":\"Bài 1: Đại số \xF0\x9F\x93\x90\","
      "\"pages\":[{\"id\":\"p\",\"strokes\":[],\"note\":\"a\\u0001\\n\\t\\udc00b\","
      "\"ghi chú\":\"ệ\"}]}";
  auto saved = core->invoke_and_wait({"lesson_save", nlohmann::json{{"id", "les_1"}, {"json", doc}}.dump(), {}});
  ASSERT_EQ(saved.kind, IpcReply::Kind::Json) << saved.body;
  struct Case {
    const char* what;
    std::string command;
    std::string body;
  } cases[] = {
      {"an opened lesson", "lesson_open", R"({"id":"les_1"})"},
      {"the library's cards", "library_list", R"({"all":true})"},
      {"an error of the app", "folder_create", R"({"name":"","parentId":"fld_không"})"},
  };
  for (const auto& c : cases) {
    auto direct = core->invoke_and_wait({c.command, c.body, {}});
    Socket client(port);
    ASSERT_TRUE(client.send("POST /ipc/" + c.command + " HTTP/1.1\r\nHost: " + host() + "\r\nx-vellora-key: " + kToken +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(c.body.size()) +
                            "\r\n\r\n" + c.body));
    std::string reply = client.response();
    auto head_end = reply.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.what;
    std::string body = reply.substr(head_end + 4);
    EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        << c.what << ": " << body;
    EXPECT_NE(direct.body, body) << c.what << ": the core's own reply holds characters beyond ASCII";
    EXPECT_EQ(nlohmann::json::parse(body), nlohmann::json::parse(direct.body)) << c.what << ": " << body;
  }
}

TEST_F(Serve, IdleAndSlowClientsDoNotStallThePage) {
  std::vector<std::unique_ptr<Socket>> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<Socket>(port));
  for (int i = 0; i < 8; ++i) {
    auto slow = std::make_unique<Socket>(port);
    // A head that is still coming: one line so far, the next one any moment.
    ASSERT_TRUE(slow->send("GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n"));
    held.push_back(std::move(slow));
  }

  Socket page(port);
  ASSERT_TRUE(page.send("GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  std::string reply = page.response();
  EXPECT_EQ(status_of(reply), 200) << reply;
  EXPECT_NE(reply.find(kToken), std::string::npos);

  // The slow clients were served alongside, not dropped to make room.
  ASSERT_TRUE(held.back()->send("\r\n"));
  EXPECT_EQ(status_of(held.back()->response()), 200);
}

// Connections that send nothing take no worker: with more of them open
// than there are workers, and more than are kept, a request on another
// connection is answered at once. Past the cap the connections that waited
// longest are closed; one that speaks after waiting is served.
TEST_F(Serve, IdleConnectionsNeverKeepARequestWaiting) {
  const std::size_t idle = cli::ServeOptions{}.max_waiting_connections + 44;
  ASSERT_GT(idle, cli::ServeOptions{}.workers);
  std::vector<std::unique_ptr<Socket>> held;
  for (std::size_t i = 0; i < idle; ++i) {
    held.push_back(std::make_unique<Socket>(port));
    ASSERT_TRUE(held.back()->connected()) << i;
  }

  Socket page(port);
  ASSERT_TRUE(page.send("GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  EXPECT_EQ(status_of(page.response()), 200);

  EXPECT_TRUE(held.front()->closed_by_server());
  ASSERT_TRUE(held.back()->send("GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  EXPECT_EQ(status_of(held.back()->response()), 200);
}

// Requests that stopped partway, each kind as another program might hold
// one: one byte; a head begun; a whole head whose body never comes.
std::string part_of_a_request(std::size_t kind, const std::string& host) {
  switch (kind % 3) {
    case 0: return "G";
    case 1: return "GET / HTTP/1.1\r\nHost: " + host + "\r\n";
    default:
      return "POST /ipc/lesson_new_id HTTP/1.1\r\nHost: " + host + "\r\nx-vellora-key: " + kToken +
             "\r\nContent-Length: 2\r\n\r\n";
  }
}

// Raises this process's open-file limit to `wanted`; false when the hard
// limit is below it.
bool open_files_at_least(rlim_t wanted) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur >= wanted) return true;
  if (files.rlim_max < wanted) return false;
  files.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// A connection that has sent part of a request takes no worker while the
// rest is coming: with far more of them held than there are workers, and
// than are kept waiting, a request on another connection is answered.
TEST_F(Serve, HalfSentRequestsNeverKeepARequestWaiting) {
  constexpr std::size_t kHeld = 1000;
  // Both ends of every connection are in this process.
  if (!open_files_at_least(2 * kHeld + 256))
    GTEST_SKIP() << "the open-file limit is below " << 2 * kHeld + 256 << " and cannot be raised";
  ASSERT_GT(kHeld, cli::ServeOptions{}.workers + cli::ServeOptions{}.max_waiting_connections);
  std::vector<std::unique_ptr<Socket>> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<Socket>(port));
    ASSERT_TRUE(held.back()->connected()) << i;
    // Closed to make room already, for the oldest; that is as it should be.
    held.back()->send(part_of_a_request(i, host()));
  }

  Socket page(port);
  ASSERT_TRUE(page.send("GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  std::string reply = page.response();
  EXPECT_EQ(status_of(reply), 200) << reply;
  EXPECT_NE(reply.find(kToken), std::string::npos);
}

// With a single worker, no half-sent request holds it; each is served once
// its last byte comes, and one waiting for "100 Continue" is told once.
class ServeWithOneWorker : public Serve {
  cli::ServeOptions options() const override {
    auto options = Serve::options();
    options.workers = 1;
    return options;
  }
};

TEST_F(ServeWithOneWorker, SlowRequestsAreServedOnceTheyAreInWithoutHoldingAWorker) {
  const std::string command_head = "POST /ipc/lesson_new_id HTTP/1.1\r\nHost: " + host() +
                                   "\r\nx-vellora-key: " + kToken + "\r\nContent-Length: 2\r\n";
  struct Case {
    const char* what;
    std::string first, rest;
    bool waits_for_continue = false;
  } cases[] = {
      {"one byte", "G", "ET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"},
      {"a head begun", "GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n", "\r\n"},
      {"a head without its body", command_head + "\r\n", "{}"},
      {"a head waiting to be told to go on", command_head + "Expect: 100-continue\r\n\r\n", "{}", true},
  };
  std::vector<std::unique_ptr<Socket>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<Socket>(port));
    ASSERT_TRUE(clients.back()->send(c.first)) << c.what;
  }
  const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(clients.back()->read_exactly(go_on.size()), go_on);

  Socket page(port);
  ASSERT_TRUE(page.send("GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  EXPECT_EQ(status_of(page.response()), 200);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(clients[i]->send(cases[i].rest)) << cases[i].what;
    std::string reply = clients[i]->response();
    EXPECT_EQ(status_of(reply), 200) << cases[i].what << ": " << reply;
  }
}

// The deadline is the whole request's, not each read's: a client that
// keeps sending, a byte at a time, is closed at it, in its head or in its
// body.
class ServeWithAShortDeadline : public Serve {
  cli::ServeOptions options() const override {
    auto options = Serve::options();
    options.request_timeout = std::chrono::milliseconds(200);
    return options;
  }
};

TEST_F(ServeWithAShortDeadline, ATricklingClientIsClosedAtTheRequestsDeadline) {
  // Each byte comes well within the deadline, for far longer than it.
  const auto pace = std::chrono::milliseconds(20);
  const std::string drip(1000, 'a');
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"in its head", "GET " + kPage + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: "},
      {"in its body", "POST /ipc/lesson_new_id HTTP/1.1\r\nHost: " + host() + "\r\nx-vellora-key: " + kToken +
                          "\r\nContent-Length: " + std::to_string(drip.size()) + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Socket client(port);
    ASSERT_TRUE(client.send(c.head)) << c.what;
    EXPECT_TRUE(client.dropped_while_trickling(drip, pace)) << c.what;
  }
}

// A body of several megabytes comes in whole to its command.
TEST_F(Serve, ALargeBodyReachesItsCommandWhole) {
  std::string note;
  for (int i = 0; note.size() < (3u << 20); ++i) note += "dòng " + std::to_string(i) + "; ";
  nlohmann::json doc = {{"schemaVersion", 2},
                        {"id", "les_big"},
                        {"title", "Bài lớn"},
                        {"pages", {{{"id", "p"}, {"strokes", nlohmann::json::array()}, {"note", note}}}}};
  std::string body = nlohmann::json{{"id", "les_big"}, {"json", doc.dump()}}.dump();
  Socket client(port);
  ASSERT_TRUE(client.send("POST /ipc/lesson_save HTTP/1.1\r\nHost: " + host() + "\r\nx-vellora-key: " + kToken +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body));
  std::string reply = client.response();
  ASSERT_EQ(status_of(reply), 200) << reply.substr(0, 300);

  auto opened = core->invoke_and_wait({"lesson_open", R"({"id":"les_big"})", {}});
  ASSERT_EQ(opened.kind, IpcReply::Kind::Json) << opened.body.substr(0, 300);
  EXPECT_TRUE(nlohmann::json::parse(nlohmann::json::parse(opened.body)["json"].get<std::string>()) == doc);
}

// The sizes where a reader of parts meets a file's end. Each reply ends,
// with its length, whether it carries bytes or none; a part names the whole
// file's size.
TEST_F(Serve, EveryReadOfAStoredFileEndsWithItsBytes) {
  constexpr std::size_t kPart = 1 << 20;
  auto lesson_dir = core->state().lessons.lesson_dir("les_reads");
  ASSERT_TRUE(lesson_dir);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kPart - 1, kPart, kPart + 1, 2 * kPart}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + (i >> 12)) & 0xff);
    auto ref = core->state().assets.put(*lesson_dir, bytes, "bin");
    ASSERT_TRUE(ref) << size;
    nlohmann::json args = {{"lessonId", "les_reads"}, {"hash", ref->asset_hash}, {"ext", "bin"}};
    auto whole = post_command("asset_read", args.dump());
    EXPECT_EQ(whole.status, 200) << size;
    EXPECT_NE(whole.head.find("content-length: " + std::to_string(size)), std::string::npos) << size << whole.head;
    EXPECT_TRUE(whole.body == bytes) << size;
    for (std::size_t offset = 0; offset <= size; offset += kPart) {
      args["offset"] = offset;
      args["length"] = kPart;
      auto part = post_command("asset_read", args.dump());
      std::string expected = bytes.substr(offset, kPart);
      std::string what = std::to_string(size) + " from " + std::to_string(offset);
      EXPECT_EQ(part.status, 200) << what;
      EXPECT_NE(part.head.find("content-length: " + std::to_string(expected.size())), std::string::npos) << what;
      EXPECT_NE(part.head.find("x-file-size: " + std::to_string(size)), std::string::npos) << what << part.head;
      EXPECT_TRUE(part.body == expected) << what;
    }
  }
}

// Nothing listens where the release server would be, as on a machine
// offline.
class ServeOffline : public Serve {
  Config config() const override {
    Config config;
    config.update_release_host = "127.0.0.1:1";
    return config;
  }
};

// The page's start-up update check takes a release server it cannot reach
// as an outcome, and asks quietly: its error comes with 200, so the browser
// logs no failed load, and is still marked as an error of the app. A check
// the teacher asks for fails as before; a bad request stays one however
// it asks.
TEST_F(ServeOffline, AQuietCallGetsItsErrorWithoutAFailedStatus) {
  struct Case {
    const char* what;
    std::string body;
    std::string extra_head;
    int status;
    const char* error_kind;
  } cases[] = {
      {"the quiet start-up check", R"({"feedUrl":null})", "x-ipc-quiet: 1\r\n", 200, "app"},
      {"a check the teacher asks for", R"({"feedUrl":null})", "", 400, "app"},
      {"a quiet header that is not 1", R"({"feedUrl":null})", "x-ipc-quiet: yes\r\n", 400, "app"},
      {"bad arguments, asked quietly", R"({"feedUrl":3})", "x-ipc-quiet: 1\r\n", 400, "text"},
  };
  for (const auto& c : cases) {
    auto [status, head, body] = post_command("update_check", c.body, c.extra_head);
    EXPECT_EQ(status, c.status) << c.what << "\n" << head;
    EXPECT_NE(head.find("x-ipc-error: " + std::string(c.error_kind)), std::string::npos) << c.what << "\n" << head;
    if (std::string_view(c.error_kind) != "app") continue;
    auto error = nlohmann::json::parse(body);
    EXPECT_EQ(error["code"], "E_NETWORK") << c.what;
    EXPECT_EQ(error["message"], "Không kết nối được máy chủ cập nhật") << c.what;
    EXPECT_EQ(error["retryable"], true) << c.what;
  }
}

// A port is one server's: a second, on another data folder, does not start
// beside the first to share its connections (each would then answer the
// other's page with 403), and says which port it could not have.
TEST_F(Serve, ASecondServerOnItsPortIsRefusedNamingThePort) {
  auto other = Core::create(dir / "other", std::make_unique<MemorySecretStore>(), std::make_shared<SystemClock>(), {});
  ASSERT_TRUE(other);
  cli::ServeOptions same = options();
  same.port = port;
  cli::ServeServer second(**other, same, std::string(32, 'f'));
  EXPECT_EQ(second.bind(), -1);
  EXPECT_EQ(second.bind_failure(), "cannot listen on " + host() + ": the port is already in use");
  // Every connection still reaches the first, which knows its own token.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(post_command("lesson_new_id", "{}").status, 200) << i;
}

// The command-line tool on a port in use ends at once, non-zero, naming the
// port, and prints no address to open.
TEST_F(Serve, TheToolOnAPortInUseEndsNamingIt) {
  auto tool = test::start_piped({VELLORA_CLI_PATH, "--data-dir", (dir / "other").string(), "serve", "--port",
                                 std::to_string(port), "--dist", (dir / "dist").string()});
  ASSERT_GT(tool.pid, 0);
  // Up to its first line: a tool that started would serve on for good.
  std::string out;
  char ch;
  while (::read(tool.out, &ch, 1) == 1 && ch != '\n') out.push_back(ch);
  ::close(tool.out);
  if (!out.empty()) ::kill(tool.pid, SIGTERM);
  int status = 0;
  ::waitpid(tool.pid, &status, 0);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = ::read(tool.err, buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  ::close(tool.err);
  EXPECT_EQ(out, "");
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_EQ(err, "cannot listen on " + host() + ": the port is already in use\n");
}

// The CPU time a process has used so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the program's name, which may hold spaces: the state
  // first, user time the 12th, system time the 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> field{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  if (field.size() < 13) return -1;
  return static_cast<double>(std::stoull(field[11]) + std::stoull(field[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// `vellora-cli serve` as a process of its own, so that its CPU is its own.
class ServeTool : public ::testing::Test {
 protected:
  TempDir dir;
  pid_t pid = -1;
  int port = -1;
  std::string token;

  void SetUp() override {
    test::write_text(dir / "dist/index.html", "<!doctype html><html><head><title>V</title></head><body></body></html>");
    auto tool = test::start_piped(
        {VELLORA_CLI_PATH, "--data-dir", (dir / "data").string(), "serve", "--dist", (dir / "dist").string()}, false);
    ASSERT_GT(tool.pid, 0);
    pid = tool.pid;
    std::string line;
    char ch;
    while (::read(tool.out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    ::close(tool.out);
    auto token_at = line.find("/?token=");
    ASSERT_TRUE(line.starts_with("http://127.0.0.1:") && token_at != std::string::npos) << line;
    port = std::stoi(line.substr(17, token_at - 17));
    token = line.substr(token_at + 8);
  }

  void TearDown() override {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// A Range header is no way to read past a reply: each reply goes whole,
// with its own bytes and no others, and ends; once its client has gone,
// serve sits idle.
TEST_F(ServeTool, ARangeNeverReadsPastAReplyAndEveryReplyEnds) {
  std::string script;
  while (script.size() < 589) script += "console.log(" + std::to_string(script.size()) + ");\n";
  script.resize(589);
  test::write_text(dir / "dist/assets/app.js", script);
  const std::string file = "GET /assets/app.js HTTP/1.1\r\n";
  const std::string page = "GET /?token=" + token + " HTTP/1.1\r\n";
  const std::string command = "POST /ipc/library_list HTTP/1.1\r\nx-vellora-key: " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: 12\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::string range;
  } cases[] = {
      {"a file, from past its end", file, "bytes=605-4700"},
      {"a file, from past its end for 256 MiB", file, "bytes=600-268435455"},
      {"a file, to past its end", file, "bytes=0-100589"},
      {"a file, two ranges, one past its end", file, "bytes=0-0,605-4700"},
      {"the page, from past its end", page, "bytes=605-4700"},
      {"a command's reply, from past its end", command, "bytes=605-4700"},
      {"a command's reply, to past its end", command, "bytes=0-100589"},
  };
  // What the same request answers without a range; the file's own bytes.
  auto ask = [&](const std::string& head, const std::string& extra) {
    // Long enough for any machine; a reply that never ends runs into it.
    Socket client(port, 10);
    bool is_command = head.starts_with("POST");
    EXPECT_TRUE(
        client.send(head + "Host: " + host() + "\r\n" + extra + "\r\n" + (is_command ? R"({"all":true})" : "")));
    std::string reply = client.response();
    return std::pair{reply, client.closed_by_server()};
  };
  for (const auto& c : cases) {
    auto [whole, ended_whole] = ask(c.head, "");
    ASSERT_EQ(status_of(whole), 200) << c.what << ": " << whole;
    EXPECT_TRUE(c.head != file || whole.ends_with("\r\n\r\n" + script)) << c.what;
    EXPECT_TRUE(ended_whole) << c.what;
    auto [reply, ended] = ask(c.head, "Range: " + c.range + "\r\n");
    EXPECT_EQ(status_of(reply), 200) << c.what << ": " << reply.substr(0, 300);
    auto body_at = [](const std::string& r) { return r.find("\r\n\r\n") + 4; };
    EXPECT_TRUE(reply.substr(body_at(reply)) == whole.substr(body_at(whole)))
        << c.what << ": " << reply.size() << " bytes against " << whole.size();
    EXPECT_TRUE(ended) << c.what << ": the reply did not end";
  }
  // Every client has closed. A reply still being made for none of them
  // would keep a core busy; idle, serve takes next to nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double before = cpu_seconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double used = cpu_seconds(pid) - before;
  ASSERT_GE(before, 0);
  EXPECT_LT(used, 0.1) << "seconds of CPU in 2 s with no client";
}

}  // namespace
