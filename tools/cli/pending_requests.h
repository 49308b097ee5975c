// Connections of `vellora-cli serve` whose request is not all in yet.
//
// A connection waits here, in one epoll set watched by one thread, from the
// moment it is accepted until its whole request has been read (its head and
// the body its head declares) or until its head alone can be answered (a
// refusal, a head too long or cut short); only then is it handed on to be
// served, with the bytes read. So a worker never waits for a client to
// send: neither a client that stays silent nor one that sends part of a
// request and stops, or trickles it, holds a worker or delays a request on
// another connection.
//
// Each request has one deadline, not one per read: its head must be in
// within `timeout` of the connection being accepted, and its body within
// that plus the body's declared length at `min_body_rate`. A connection
// still sending past it is closed, however steadily it trickles.
//
// At most `max_waiting` connections wait at once. Past that one is closed
// to make room: the one that has waited longest among those whose head is
// not in yet (they have shown the least of a request), else the one that
// has waited longest.
//
// Every connection's state belongs to the watching thread; `admit` only
// passes a socket to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vellora::cli {

// What was read of a connection's request, handed on with it.
struct ReceivedRequest {
  // In order, the head first.
  std::vector<std::string> bytes;
  // The head and the whole body it declares are in. False when the
  // connection is handed on to be answered from what it sent alone.
  bool whole = false;
};

// What a complete head says about the rest of the request.
struct HeadVerdict {
  // Answered from the head alone (a refusal, a head that does not parse):
  // none of the body is waited for.
  bool answer_now = true;
  std::uint64_t body_length = 0;
  // The client sends the body only once told "100 Continue".
  bool expects_continue = false;
};

class PendingRequests {
 public:
  // On the watching thread, with the head up to its blank line.
  using Judge = std::function<HeadVerdict(std::string_view head)>;
  // On the watching thread: takes the connection, which it now owns.
  using Serve = std::function<void(int socket, ReceivedRequest request)>;

  struct Limits {
    std::size_t max_waiting = 256;
    std::chrono::milliseconds timeout{5000};
    // Bytes per second; a body's share of its deadline.
    std::uint64_t min_body_rate = 1 << 20;
    // A head still not ended past this is handed on as it is, to be refused.
    std::size_t max_head_bytes = 64 << 10;
  };

  PendingRequests(Limits limits, Judge judge, Serve serve);
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;
  // Stops, closing every connection still waiting.
  ~PendingRequests();

  // Takes a freshly accepted connection; never blocks on it. From any thread.
  void admit(int socket);
  // Connections waiting now, as last counted by the watching thread.
  std::size_t waiting() const { return waiting_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    Clock::time_point admitted;
    std::set<std::pair<Clock::time_point, int>>::iterator deadline;
    std::list<int>::iterator in_order;
    ReceivedRequest request;
    std::uint64_t received = 0;
    // Known once the head is in: the head's length plus its body's.
    std::uint64_t wanted = 0;
    bool head_in = false;
  };

  void run();
  void wake();
  void take_incoming();
  void start_watching(int socket);
  void read_from(int socket);
  // Reads what has come, at most `most` bytes, into the scratch buffer: how
  // many (0 when nothing had), or nothing when the client sends no more or
  // failed, and the connection has been handed on or closed for it.
  std::optional<std::size_t> receive(int socket, std::size_t most);
  void read_head(int socket, Connection& connection);
  void read_body(int socket, Connection& connection);
  void make_room();
  void expire();
  // Stops watching the connection and forgets it; its request is returned.
  ReceivedRequest forget(int socket);
  void close_waiting(int socket);
  void hand_on(int socket, bool whole);

  const Limits limits_;
  const Judge judge_;
  const Serve serve_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd: new connections, or stop
  std::atomic<std::size_t> waiting_{0};

  std::mutex incoming_mutex_;
  std::vector<int> incoming_;
  bool stopping_ = false;

  // The watching thread's own.
  std::unordered_map<int, Connection> connections_;
  std::list<int> order_;  // oldest first
  std::set<std::pair<Clock::time_point, int>> deadlines_;
  std::vector<char> scratch_;

  std::thread thread_;
};

}  // namespace vellora::cli
