// lesson_open of a 10 MB lesson through `vellora-cli serve`, asked as a
// browser asks (Accept-Encoding: br, gzip, deflate, zstd), and as the
// page's fetching worker asks (the document as a value), against the
// floor of the core's own lesson_open of the same lesson in the same run.
// Reports the time to the reply's first byte and to its last. And the time
// of one small command while many connections stay open having sent
// nothing, or part of a request, with the server's own defaults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/serve.h"
#include "lesson_bench_support.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kOpen = R"({"id":"les_bench"})";

struct Served {
  fs::path dir = bench::fresh_dir("serve");
  std::unique_ptr<Core> core;
  std::unique_ptr<cli::ServeServer> server;
  std::thread loop;
  int port = -1;
  double doc_bytes = 0;

  explicit Served(long mb, bool default_timeouts = false) {
    fs::create_directories(dir / "dist");
    auto created = Core::create(dir / "data", std::make_unique<MemorySecretStore>());
    if (!created) return;
    core = std::move(*created);
    if (mb > 0) {
      std::string text = bench::make_lesson_text(bench::kLessonId, static_cast<std::size_t>(mb) << 20);
      core->invoke_and_wait({"lesson_save", bench::save_body(bench::kLessonId, text), {}});
      doc_bytes = static_cast<double>(text.size());
    }
    cli::ServeOptions options;
    options.dist = dir / "dist";
    if (!default_timeouts) options.request_timeout = std::chrono::seconds(120);
    server = std::make_unique<cli::ServeServer>(*core, options, kToken);
    port = server->bind();
    loop = std::thread([this] { server->listen(); });
  }
  ~Served() {
    if (server) server->stop();
    if (loop.joinable()) loop.join();
    fs::remove_all(dir);
  }
};

using Clock = std::chrono::steady_clock;

// A connection to the server on 127.0.0.1, or -1.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One lesson_open over a fresh connection: seconds to the first byte and to
// the end of the reply; negative when the exchange failed. `as_value`: asked
// as the page's fetching worker asks, the document as a value.
std::pair<double, double> open_over_http(int port, bool as_value) {
  int fd = connect_to(port);
  if (fd < 0) return {-1, -1};
  std::string request = "POST /ipc/lesson_open HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nx-vellora-key: " + kToken +
                        "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nContent-Type: application/json\r\n" +
                        (as_value ? "x-lesson-form: value\r\n" : "") +
                        "Content-Length: " + std::to_string(kOpen.size()) + "\r\n\r\n" + kOpen;
  auto start = Clock::now();
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  double first = -1;
  std::size_t got = 0;
  char buf[65536];
  while (true) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (first < 0) first = std::chrono::duration<double>(Clock::now() - start).count();
    got += static_cast<std::size_t>(n);
  }
  double last = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return {got > 0 ? first : -1, last};
}

void BM_FloorCoreOpen(benchmark::State& state) {
  Served served(state.range(0));
  if (!served.core) return state.SkipWithError("core");
  for (auto _ : state) {
    auto reply = served.core->invoke_and_wait({"lesson_open", kOpen, {}});
    if (reply.kind != IpcReply::Kind::Json) return state.SkipWithError(reply.body.c_str());
  }
  state.counters["doc_MB"] = served.doc_bytes / (1 << 20);
}

void BM_ServeOpenFirstByte(benchmark::State& state) {
  Served served(state.range(0));
  if (!served.core || served.port <= 0) return state.SkipWithError("serve");
  double total = 0;
  for (auto _ : state) {
    auto [first, last] = open_over_http(served.port, state.range(1) != 0);
    if (first < 0) return state.SkipWithError("no reply");
    state.SetIterationTime(first);
    total += last;
  }
  state.counters["doc_MB"] = served.doc_bytes / (1 << 20);
  state.counters["last_byte_s"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

// What a held connection has sent before it stopped: nothing; one byte; the
// start of a request's head; a whole head (with the key) whose body never
// comes.
enum class Held { Silent, OneByte, HeadBegun, HeadWithoutBody };

std::string held_bytes(Held kind, int port) {
  switch (kind) {
    case Held::Silent: return "";
    case Held::OneByte: return "P";
    case Held::HeadBegun: return "POST /ipc/lesson_new_id HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    case Held::HeadWithoutBody:
      return "POST /ipc/lesson_new_id HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nx-vellora-key: " + kToken + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n";
  }
  return "";
}

// VELLORA_BENCH_ROUNDS, 3 by default.
int rounds() {
  const char* text = std::getenv("VELLORA_BENCH_ROUNDS");
  return text ? std::max(1, std::atoi(text)) : 3;
}

// How long the command waits at most before it counts as unanswered:
// VELLORA_BENCH_GUARD_S, 60 by default.
int guard_seconds() {
  const char* text = std::getenv("VELLORA_BENCH_GUARD_S");
  return text ? std::max(1, std::atoi(text)) : 60;
}

// One lesson_new_id over a fresh connection while `held` other connections
// stay open having sent what their kind sends, with the server's own
// defaults: ms from sending it to the whole reply (the guard when it never
// came, with answered at 0).
void BM_ServeCommandBesideHeldConnections(benchmark::State& state) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  Served served(0, true);
  if (!served.core || served.port <= 0) return state.SkipWithError("serve");
  const auto kind = static_cast<Held>(state.range(1));
  const std::string sent = held_bytes(kind, served.port);
  const std::string request = "POST /ipc/lesson_new_id HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port) +
                              "\r\nx-vellora-key: " + kToken +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const timeval guard{guard_seconds(), 0};
  double answered = 0;
  for (auto _ : state) {
    std::vector<int> held;
    for (long i = 0; i < state.range(0); ++i) {
      int fd = connect_to(served.port);
      if (fd < 0) break;
      held.push_back(fd);
      if (!sent.empty()) (void)::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    }
    if (held.size() != static_cast<std::size_t>(state.range(0))) {
      for (int s : held) ::close(s);
      return state.SkipWithError("held sockets");
    }
    int fd = connect_to(served.port);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    auto start = Clock::now();
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ::close(fd);
    for (int s : held) ::close(s);
    if (reply.starts_with("HTTP/1.1 200")) answered += 1;
  }
  state.counters["answered"] = benchmark::Counter(answered, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_FloorCoreOpen)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The second argument: 1 for the document asked for as a value.
BENCHMARK(BM_ServeOpenFirstByte)
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
// The second argument: what each held connection sent (Held).
BENCHMARK(BM_ServeCommandBesideHeldConnections)
    ->ArgsProduct({{100, 300, 1000}, {0, 1, 2, 3}})
    ->ArgNames({"held", "kind"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(rounds());

BENCHMARK_MAIN();
