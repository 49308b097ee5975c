// The waiting room of `vellora-cli serve` on real socket pairs: what it
// closes, what it waits for and what it hands on.
#include "cli/pending_requests.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <numeric>
#include <thread>

using namespace std::chrono_literals;
using vellora::cli::HeadVerdict;
using vellora::cli::PendingRequests;
using vellora::cli::ReceivedRequest;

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
  bool send(std::string_view data) const {
    return ::send(client, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // True once the room has closed the server's end (reset, when it closed
  // it with bytes unread).
  bool closed_by_room() const {
    char ch;
    auto n = ::recv(client, &ch, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
};

// Keeps the first connection handed on, with what was read of it. A test's
// connections end before its room does, and the room may hand on one whose
// client has just closed; such late ones are closed here.
struct Handed {
  struct First {
    int socket;
    ReceivedRequest request;
    std::string bytes() const { return std::accumulate(request.bytes.begin(), request.bytes.end(), std::string()); }
  };
  std::promise<First> first;
  std::atomic<bool> taken{false};
  PendingRequests::Serve serve() {
    return [this](int socket, ReceivedRequest request) {
      if (taken.exchange(true)) ::close(socket);
      else first.set_value({socket, std::move(request)});
    };
  }
};

// Answers every head with `verdict`, and tells the test each head it saw.
struct Judge {
  HeadVerdict verdict;
  std::promise<std::string> first_head;
  std::atomic<bool> seen{false};
  PendingRequests::Judge judge() {
    return [this](std::string_view head) {
      if (!seen.exchange(true)) first_head.set_value(std::string(head));
      return verdict;
    };
  }
};

PendingRequests::Limits limits(std::size_t max_waiting, std::chrono::milliseconds timeout) {
  return {.max_waiting = max_waiting, .timeout = timeout};
}

// A waiting room whose judge gives every head the same verdict, with the
// first connection it hands on and the first head it judged.
struct Room {
  Handed handed;
  std::future<Handed::First> taken = handed.first.get_future();
  Judge judge;
  std::future<std::string> head_seen = judge.first_head.get_future();
  PendingRequests room;
  Room(PendingRequests::Limits limits, HeadVerdict verdict = {})
      : judge{.verdict = verdict}, room(limits, judge.judge(), handed.serve()) {}
};

const std::string kHead = "POST /ipc/x HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
const HeadVerdict kBodyOfTen = {.answer_now = false, .body_length = 10};

TEST(PendingRequests, ASilentConnectionIsClosedAtTheDeadline) {
  Room room(limits(8, 50ms));
  Connection silent;
  room.room.admit(silent.server);
  EXPECT_TRUE(silent.closed_by_room());
  EXPECT_EQ(room.room.waiting(), 0u);
}

TEST(PendingRequests, PastTheCapTheLongestWaitingIsClosed) {
  Room room(limits(2, 1h));
  Connection first, second, third;
  for (auto* c : {&first, &second, &third}) room.room.admit(c->server);
  EXPECT_TRUE(first.closed_by_room());
  EXPECT_EQ(room.room.waiting(), 2u);
}

// A client sending a body it was let in to send has shown more of a
// request than one still on its head, even one that came later.
TEST(PendingRequests, PastTheCapOneStillOnItsHeadIsClosedBeforeOneSendingItsBody) {
  Room room(limits(2, 1h), kBodyOfTen);
  Connection sending_body, on_its_head, newest;
  room.room.admit(sending_body.server);
  ASSERT_TRUE(sending_body.send(kHead));
  room.head_seen.wait();
  room.room.admit(on_its_head.server);
  ASSERT_TRUE(on_its_head.send("POST /ipc/x HT"));
  room.room.admit(newest.server);
  EXPECT_TRUE(on_its_head.closed_by_room());

  ASSERT_TRUE(sending_body.send("0123456789"));
  auto first = room.taken.get();
  EXPECT_EQ(first.socket, sending_body.server);
  EXPECT_TRUE(first.request.whole);
  ::close(first.socket);
}

// Handed on only once the body its head declares is in, with every byte:
// the worker that answers it never waits for the client.
TEST(PendingRequests, ARequestIsHandedOnOnceAllOfItIsIn) {
  Room room(limits(8, 1h), kBodyOfTen);
  Connection silent, sending;
  room.room.admit(silent.server);
  room.room.admit(sending.server);
  ASSERT_TRUE(sending.send(kHead.substr(0, 9)));
  ASSERT_TRUE(sending.send(kHead.substr(9) + "0123"));
  EXPECT_EQ(room.head_seen.get(), kHead);
  ASSERT_TRUE(sending.send("456"));
  ASSERT_TRUE(sending.send("789"));

  auto first = room.taken.get();
  EXPECT_EQ(first.socket, sending.server);
  EXPECT_TRUE(first.request.whole);
  EXPECT_EQ(first.bytes(), kHead + "0123456789");
  ::close(first.socket);
  EXPECT_EQ(room.room.waiting(), 1u);
}

// A large body is kept in pieces, each given back once read.
TEST(PendingRequests, ALargeBodyIsHandedOnWhole) {
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  Room room(limits(8, 1h), {.answer_now = false, .body_length = body.size()});
  Connection sending;
  room.room.admit(sending.server);
  std::thread sender([&] { EXPECT_TRUE(sending.send(kHead + body)); });
  auto first = room.taken.get();
  sender.join();
  EXPECT_TRUE(first.request.whole);
  EXPECT_GT(first.request.bytes.size(), 1u);
  EXPECT_TRUE(first.bytes() == kHead + body);
  ::close(first.socket);
}

// A body has time of its own on top of the head's: its declared length at
// the slowest rate let in. One that comes after the head's time is up but
// within its own is taken; one that stops short is closed at its deadline.
TEST(PendingRequests, ABodyHasTimeForItsLengthAtTheSlowestRate) {
  {
    // Ten bytes at one a second: ten seconds more than a head alone has.
    Room room({.max_waiting = 8, .timeout = 50ms, .min_body_rate = 1}, kBodyOfTen);
    Connection slow, witness;
    room.room.admit(slow.server);
    ASSERT_TRUE(slow.send(kHead));
    room.head_seen.wait();
    // Let in after the slow one with a head's time alone, the witness is
    // closed once that time is up for both: so is the slow one, unless its
    // body has time of its own.
    room.room.admit(witness.server);
    ASSERT_TRUE(witness.closed_by_room());
    char ch;
    ASSERT_EQ(::recv(slow.client, &ch, 1, MSG_DONTWAIT), -1) << "closed with the head's time alone";
    ASSERT_TRUE(slow.send("0123456789"));
    auto first = room.taken.get();
    EXPECT_EQ(first.socket, slow.server);
    EXPECT_TRUE(first.request.whole);
    EXPECT_EQ(first.bytes(), kHead + "0123456789");
    ::close(first.socket);
  }
  // Ten bytes at a thousand a second: the body stops halfway and is closed.
  Room room({.max_waiting = 8, .timeout = 50ms, .min_body_rate = 1000}, kBodyOfTen);
  Connection stopped;
  room.room.admit(stopped.server);
  ASSERT_TRUE(stopped.send(kHead + "01234"));
  EXPECT_TRUE(stopped.closed_by_room());
  EXPECT_EQ(room.room.waiting(), 0u);
  EXPECT_NE(room.taken.wait_for(0s), std::future_status::ready);
}

TEST(PendingRequests, OneWaitingFor100ContinueIsToldToGoOn) {
  Room room(limits(8, 1h), {.answer_now = false, .body_length = 10, .expects_continue = true});
  Connection sending;
  room.room.admit(sending.server);
  ASSERT_TRUE(sending.send(kHead));
  const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string got(go_on.size(), '\0');
  ASSERT_EQ(::recv(sending.client, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, go_on);
  ASSERT_TRUE(sending.send("0123456789"));
  auto first = room.taken.get();
  EXPECT_TRUE(first.request.whole);
  EXPECT_EQ(first.bytes(), kHead + "0123456789");
  ::close(first.socket);
}

// Handed on at once, to be answered from what came: none of it is waited
// for any longer.
TEST(PendingRequests, WhatCanBeAnsweredAlreadyIsHandedOnAsItIs) {
  struct Case {
    const char* what;
    std::string sent;
    bool stops_sending;
    HeadVerdict verdict;
  } cases[] = {
      {"a head answered from itself, its body never sent", kHead, false, {}},
      {"a head cut short", "POST /ipc/x HTTP/1.1\r\nHost: a", true, {}},
      {"a body cut short", kHead + "01234", true, kBodyOfTen},
      {"a head longer than any is read", "GET /" + std::string(2048, 'a'), false, {}},
  };
  for (const auto& c : cases) {
    auto small_heads = limits(8, 1h);
    small_heads.max_head_bytes = 1024;
    Room room(small_heads, c.verdict);
    Connection sending;
    room.room.admit(sending.server);
    std::thread sender([&] {
      EXPECT_TRUE(sending.send(c.sent)) << c.what;
      if (c.stops_sending) ::shutdown(sending.client, SHUT_WR);
    });
    auto first = room.taken.get();
    sender.join();
    EXPECT_FALSE(first.request.whole) << c.what;
    EXPECT_TRUE(c.sent.starts_with(first.bytes())) << c.what;
    EXPECT_FALSE(first.bytes().empty()) << c.what;
    ::close(first.socket);
  }
}

}  // namespace
