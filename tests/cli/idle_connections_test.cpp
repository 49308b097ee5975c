// The waiting room of `vellora-cli serve` on real socket pairs: what it
// closes and what it hands on.
#include "cli/idle_connections.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>

using namespace std::chrono_literals;
using vellora::cli::IdleConnections;

namespace {

// The two ends of a connection: the server's, handed to the waiting room,
// and the client's, kept by the test. Reads on the client's give up after
// a guard, so a room that never closes fails the test instead of hanging it.
struct Connection {
  int server = -1;
  int client = -1;
  Connection() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    server = ends[0];
    client = ends[1];
    timeval guard{30, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~Connection() { ::close(client); }
  // True once the room has closed the server's end.
  bool closed_by_room() const {
    char ch;
    return ::recv(client, &ch, 1, 0) == 0;
  }
};

// Keeps the first connection handed on. A test's connections end before its
// room does, and the room may hand on one whose client has just closed (its
// end then reads as the end of the stream); such late ones are closed here.
struct Handed {
  std::promise<int> first;
  std::atomic<bool> taken{false};
  IdleConnections::Serve serve() {
    return [this](int socket) {
      if (taken.exchange(true)) ::close(socket);
      else first.set_value(socket);
    };
  }
};

TEST(IdleConnections, ASilentConnectionIsClosedAfterTheIdleTime) {
  Handed handed;
  IdleConnections room(8, 50ms, handed.serve());
  Connection silent;
  room.admit(silent.server);
  EXPECT_TRUE(silent.closed_by_room());
  EXPECT_EQ(room.waiting(), 0u);
}

TEST(IdleConnections, PastTheCapTheLongestWaitingIsClosed) {
  Handed handed;
  IdleConnections room(2, 1h, handed.serve());
  Connection first, second, third;
  for (auto* c : {&first, &second, &third}) room.admit(c->server);
  EXPECT_TRUE(first.closed_by_room());
  EXPECT_EQ(room.waiting(), 2u);
}

TEST(IdleConnections, AConnectionThatSpeaksIsHandedOnAsItIs) {
  Handed handed;
  auto taken = handed.first.get_future();
  IdleConnections room(8, 1h, handed.serve());
  Connection silent, speaking;
  room.admit(silent.server);
  room.admit(speaking.server);
  ASSERT_EQ(::send(speaking.client, "GET", 3, MSG_NOSIGNAL), 3);
  int socket = taken.get();
  EXPECT_EQ(socket, speaking.server);
  char head[3];
  EXPECT_EQ(::recv(socket, head, sizeof head, 0), 3);
  EXPECT_EQ(std::string(head, 3), "GET");
  ::close(socket);
  EXPECT_EQ(room.waiting(), 1u);
}

}  // namespace
