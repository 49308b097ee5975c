/*
 * A single thread sleeps in epoll over the waiting sockets and an eventfd, while admit() adds
 * sockets from other threads. The list and the map describe the same connections and change
 * together under the mutex: the list gives the next deadline, the map finds the entry for a socket
 * epoll reports. A socket leaves both before it is served or closed, so it has one owner at a
 * time.
 */
#include "cli/idle_connections.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vellora::cli {

namespace {

void close_connection(int socket) {
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

}  // namespace

// A limit of 0 becomes 1, so a full queue has a front to evict. The thread starts last because
// run() uses both descriptors.
IdleConnections::IdleConnections(std::size_t max_idle, std::chrono::milliseconds idle_timeout, Serve serve)
    : max_idle_(std::max<std::size_t>(max_idle, 1)), idle_timeout_(idle_timeout), serve_(std::move(serve)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
}

void IdleConnections::wake() {
  std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
}

IdleConnections::~IdleConnections() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (const auto& waiting : queue_) close_connection(waiting.socket);
  ::close(wake_);
  ::close(epoll_);
}

void IdleConnections::forget(std::list<Waiting>::iterator it) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->socket, nullptr);
  // The map entry goes first: erasing the list node ends the life of it->socket.
  by_socket_.erase(it->socket);
  queue_.erase(it);
}

void IdleConnections::admit(int socket) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= max_idle_) {
    // The one that has waited longest has shown the least sign of a request.
    int oldest = queue_.front().socket;
    forget(queue_.begin());
    close_connection(oldest);
  }
  // The watch sleeps without a deadline while nothing waits.
  if (queue_.empty()) wake();
  // One fixed timeout, appended under the lock, keeps deadlines in order. run() cannot act on the
  // wake above until this lock is released, so it sees the new entry.
  queue_.push_back({socket, std::chrono::steady_clock::now() + idle_timeout_});
  by_socket_[socket] = std::prev(queue_.end());
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = socket;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
    // Not watchable: served at once, as if it had spoken.
    by_socket_.erase(socket);
    queue_.pop_back();
    serve_(socket);
  }
}

std::size_t IdleConnections::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void IdleConnections::run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    int wait_ms = -1;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning at 0. With 90 s left it waits
        // 60 s, finds nothing expired, then waits the remaining 30 s.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(queue_.front().deadline - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
      }
    }
    int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait_ms);
    if (n < 0 && errno != EINTR) return;
    std::vector<int> ready;
    {
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) {
        int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_) {
          std::uint64_t count = 0;
          (void)::read(wake_, &count, sizeof count);
          if (stopping_) {
            // These have already left queue_, so the destructor would not close them.
            for (int taken : ready) close_connection(taken);
            return;
          }
          continue;
        }
        auto it = by_socket_.find(fd);
        // Closed to make room since the event was read.
        if (it == by_socket_.end()) continue;
        forget(it->second);
        ready.push_back(fd);
      }
      auto now = std::chrono::steady_clock::now();
      // Runs after the events, so a connection that spoke just before its deadline is served.
      while (!queue_.empty() && queue_.front().deadline <= now) {
        int expired = queue_.front().socket;
        forget(queue_.begin());
        close_connection(expired);
      }
    }
    // Outside the lock: handing on may wait for a place in the queue.
    for (int fd : ready) serve_(fd);
  }
}

}  // namespace vellora::cli
