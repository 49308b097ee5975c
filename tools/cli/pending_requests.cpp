/*
 * One thread runs an epoll loop that gathers each socket's bytes until its request can be passed
 * to `serve_` or the socket is closed. Other threads only push sockets onto `incoming_` under the
 * mutex and signal an eventfd. The loop enters each socket in `connections_`, `order_` and
 * `deadlines_`, which must change together; `forget` removes it from all three. Any `Connection`
 * reference dangles after that, so the readers return at once when a connection has been handed on
 * or closed.
 */
#include "cli/pending_requests.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace vellora::cli {

namespace {

// A body's bytes are kept in pieces of this size, so a worker can give
// each back once it has read it instead of holding the body twice.
constexpr std::size_t kPiece = 1 << 20;
// Read from one connection before the others get their turn.
constexpr std::size_t kTurn = 1 << 20;
// A body's share of the deadline never goes past this, whatever it declares.
constexpr std::chrono::hours kLongestBody{24};

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void close_connection(int socket) {
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Three MiB at 1 MiB per second give 3000 ms. The cap is applied while the value is still a
// double, as a huge declared length would not fit the integer.
std::chrono::milliseconds body_time(std::uint64_t length, std::uint64_t rate) {
  double seconds = static_cast<double>(length) / static_cast<double>(std::max<std::uint64_t>(rate, 1));
  double longest = std::chrono::duration<double>(kLongestBody).count();
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, longest) * 1000.0));
}

}  // namespace

PendingRequests::PendingRequests(Limits limits, Judge judge, Serve serve)
    : limits_([&] {
        limits.max_waiting = std::max<std::size_t>(limits.max_waiting, 1);
        // With a limit of 0 the first recv would ask for no bytes, and its result of 0 would pass
        // for the end of the stream.
        limits.max_head_bytes = std::max<std::size_t>(limits.max_head_bytes, 16);
        return limits;
      }()),
      judge_(std::move(judge)),
      serve_(std::move(serve)),
      scratch_(256 << 10) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
}

PendingRequests::~PendingRequests() {
  {
    std::lock_guard lock(incoming_mutex_);
    stopping_ = true;
  }
  wake();
  // The join comes before the sockets are closed, since until then the thread may still be using
  // `connections_`.
  if (thread_.joinable()) thread_.join();
  for (const auto& [socket, connection] : connections_) close_connection(socket);
  for (int socket : incoming_) close_connection(socket);
  ::close(wake_);
  ::close(epoll_);
}

void PendingRequests::wake() {
  std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
}

void PendingRequests::admit(int socket) {
  bool was_empty;
  {
    std::lock_guard lock(incoming_mutex_);
    // Only the first socket into an empty list needs a wake: `take_incoming` empties the whole
    // list, so later ones go with it.
    was_empty = incoming_.empty();
    incoming_.push_back(socket);
  }
  if (was_empty) wake();
}

void PendingRequests::take_incoming() {
  std::vector<int> taken;
  {
    std::lock_guard lock(incoming_mutex_);
    taken.swap(incoming_);
  }
  for (int socket : taken) {
    start_watching(socket);
    make_room();
  }
}

void PendingRequests::start_watching(int socket) {
  epoll_event event{};
  // Level-triggered: a socket with bytes left unread is reported again, which lets the readers
  // stop early.
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = socket;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
    close_connection(socket);
    return;
  }
  auto now = Clock::now();
  Connection& connection = connections_[socket];
  connection.admitted = now;
  connection.deadline = deadlines_.insert({now + limits_.timeout, socket}).first;
  connection.in_order = order_.insert(order_.end(), socket);
  connection.request.bytes.emplace_back();
  waiting_ = connections_.size();
}

void PendingRequests::make_room() {
  while (connections_.size() > limits_.max_waiting) {
    // The one just come in is never the one closed for it.
    auto last = std::prev(order_.end());
    // With sockets 7 (head in), 9 (head not in) and 12 (just come), 9 is closed; were 9's head in
    // too, it would be 7.
    auto victim = std::find_if(order_.begin(), last, [this](int socket) { return !connections_[socket].head_in; });
    close_waiting(victim != last ? *victim : order_.front());
  }
}

// The socket must be in `connections_`. It stays open, and the caller must close it or pass it on.
ReceivedRequest PendingRequests::forget(int socket) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
  auto found = connections_.find(socket);
  ReceivedRequest request = std::move(found->second.request);
  deadlines_.erase(found->second.deadline);
  order_.erase(found->second.in_order);
  connections_.erase(found);
  waiting_ = connections_.size();
  return request;
}

void PendingRequests::close_waiting(int socket) {
  forget(socket);
  close_connection(socket);
}

void PendingRequests::hand_on(int socket, bool whole) {
  // Forgotten before it is served: once the new owner closes the socket, its number can come back
  // for another connection.
  ReceivedRequest request = forget(socket);
  request.whole = whole;
  serve_(socket, std::move(request));
}

void PendingRequests::read_from(int socket) {
  auto found = connections_.find(socket);
  // Closed to make room since the event was read.
  if (found == connections_.end()) return;
  if (found->second.head_in) read_body(socket, found->second);
  else read_head(socket, found->second);
}

std::optional<std::size_t> PendingRequests::receive(int socket, std::size_t most) {
  auto n = ::recv(socket, scratch_.data(), most, MSG_DONTWAIT);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n < 0 && would_block()) return 0;
  // The client sends no more: what it sent is answered as it is.
  if (n == 0 && connections_.at(socket).received > 0) hand_on(socket, false);
  else close_waiting(socket);
  return std::nullopt;
}

void PendingRequests::read_head(int socket, Connection& connection) {
  std::string& head = connection.request.bytes.front();
  auto n = receive(socket, std::min(limits_.max_head_bytes - head.size(), scratch_.size()));
  if (!n || *n == 0) return;
  // Steps back two bytes to catch an ending split between reads: with 40 bytes held, the last two
  // being "\n\r", the search starts at 38 and finds it there.
  std::size_t from = head.size() < 2 ? 0 : head.size() - 2;
  head.append(scratch_.data(), *n);
  connection.received += *n;
  // The head ends at its first empty line.
  auto blank = head.find("\n\r\n", from);
  if (blank == std::string::npos) {
    if (head.size() >= limits_.max_head_bytes) hand_on(socket, false);
    return;
  }
  // In "GET / HTTP/1.1\r\n\r\n" the match is at 15, so the head is 18 bytes long. Anything after
  // that in the buffer is already body.
  std::size_t head_length = blank + 3;
  HeadVerdict verdict = judge_(std::string_view(head).substr(0, head_length));
  if (verdict.answer_now) return hand_on(socket, false);
  connection.head_in = true;
  // Keeps the sum below from wrapping round to a small `wanted` when the declared length is close
  // to the largest integer.
  std::uint64_t most = std::numeric_limits<std::uint64_t>::max() - head_length;
  connection.wanted = head_length + std::min(verdict.body_length, most);
  deadlines_.erase(connection.deadline);
  // Counted from admission, not from now: with the default limits a 2 MiB body must be in 7 s
  // after the connection was admitted.
  auto deadline = connection.admitted + limits_.timeout + body_time(verdict.body_length, limits_.min_body_rate);
  connection.deadline = deadlines_.insert({deadline, socket}).first;
  // A request without a body, or whose body came along with its head, is complete here.
  if (connection.received >= connection.wanted) return hand_on(socket, true);
  if (verdict.expects_continue && ::send(socket, kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
                                      static_cast<ssize_t>(kContinue.size()))
    close_waiting(socket);
}

void PendingRequests::read_body(int socket, Connection& connection) {
  auto& pieces = connection.request.bytes;
  for (std::size_t turn = 0; turn < kTurn;) {
    std::uint64_t left = connection.wanted - connection.received;
    if (pieces.back().size() >= kPiece) {
      pieces.emplace_back();
      // Room is reserved for one piece at most, so a large declared length takes no memory before
      // its bytes arrive.
      pieces.back().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)));
    }
    auto n = receive(socket, static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch_.size())));
    if (!n || *n == 0) return;
    pieces.back().append(scratch_.data(), *n);
    connection.received += *n;
    turn += *n;
    if (connection.received >= connection.wanted) return hand_on(socket, true);
  }
}

void PendingRequests::expire() {
  auto now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) close_waiting(deadlines_.begin()->second);
}

void PendingRequests::run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    int wait_ms = -1;
    if (!deadlines_.empty()) {
      // Rounded up, as a remainder under a millisecond would otherwise become 0 and the loop would
      // spin until the deadline. The clamp only shortens a sleep, after which the wait is worked
      // out again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait_ms);
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd != wake_) {
        read_from(fd);
        continue;
      }
      // The counter is cleared before the list is taken; the other way round, the wake of a socket
      // admitted in between could be lost.
      std::uint64_t count = 0;
      (void)::read(wake_, &count, sizeof count);
      {
        std::lock_guard lock(incoming_mutex_);
        if (stopping_) return;
      }
      take_incoming();
    }
    expire();
  }
}

}  // namespace vellora::cli
