// Connections of `vellora-cli serve` that have sent nothing yet.
//
// A connection waits here, in one epoll set watched by one thread, until it
// has bytes to read (or its peer has closed it); only then is it handed on
// to be served. So no worker is held by a client that connects and stays
// silent, and no number of such clients delays a request on another
// connection. At most `max_idle` connections wait at once: past that the
// one that has waited longest is closed to make room. One that stays silent
// for `idle_timeout` is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vellora::cli {

class IdleConnections {
 public:
  // Takes a connection that has something to read; it owns the socket.
  using Serve = std::function<void(int socket)>;

  IdleConnections(std::size_t max_idle, std::chrono::milliseconds idle_timeout, Serve serve);
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;
  // Stops, closing every connection still waiting.
  ~IdleConnections();

  // Takes a freshly accepted connection; never blocks on it. From any thread.
  void admit(int socket);
  std::size_t waiting() const;

 private:
  struct Waiting {
    int socket;
    std::chrono::steady_clock::time_point deadline;
  };
  void run();
  void wake();
  // With the lock held: stops watching the connection and forgets it.
  void forget(std::list<Waiting>::iterator it);

  const std::size_t max_idle_;
  const std::chrono::milliseconds idle_timeout_;
  const Serve serve_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd: look at the deadlines again, or stop
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::list<Waiting> queue_;  // oldest first, so deadlines come in order
  std::unordered_map<int, std::list<Waiting>::iterator> by_socket_;
  std::thread thread_;
};

}  // namespace vellora::cli
