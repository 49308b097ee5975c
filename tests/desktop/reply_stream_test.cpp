#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "desktop/reply_stream.h"

using namespace vellora::gtk;

namespace {

// One asynchronous read as WebKit makes them: 8 KB at a time, on the main context.
struct Read {
  char buffer[8192];
  bool done = false;
  gssize count = 0;
  GErrorPtr error;

  std::string bytes() const { return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : ""; }
};

void start_read(GInputStream* stream, Read& read, GCancellable* cancellable = nullptr) {
  g_input_stream_read_async(
      stream, read.buffer, sizeof read.buffer, G_PRIORITY_DEFAULT, cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        GError* error = nullptr;
        r->count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        r->error.reset(error);
        r->done = true;
      },
      &read);
}

// Runs what is ready on the main context, without waiting for anything more.
void run_ready() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Reads once and waits for that read (which the caller knows can end).
Read read_once(GInputStream* stream) {
  Read read;
  start_read(stream, read);
  while (!read.done) g_main_context_iteration(nullptr, TRUE);
  return read;
}

}  // namespace

TEST(ReplyStream, GivesItsFirstPartAtOnceAndWaitsForTheRest) {
  auto stream = reply_stream_new("first part");
  EXPECT_EQ(read_once(stream.get()).bytes(), "first part");

  Read waiting;
  start_read(stream.get(), waiting);
  run_ready();
  EXPECT_FALSE(waiting.done) << "a read past the first part waits for the rest, not an end";

  std::string rest(20000, 'r');
  reply_stream_add(stream.get(), rest);
  reply_stream_end(stream.get(), ReplyEnd::Whole);
  while (!waiting.done) g_main_context_iteration(nullptr, TRUE);
  std::string got = waiting.bytes();
  for (Read r = read_once(stream.get()); r.count > 0; r = read_once(stream.get())) got += r.bytes();
  EXPECT_EQ(got, rest);
  Read end = read_once(stream.get());
  EXPECT_EQ(end.count, 0);
  EXPECT_FALSE(end.error);
}

TEST(ReplyStream, MadeOnAnotherThreadWithItsFirstPartAndFedHere) {
  GObjectPtr<GInputStream> stream;
  std::thread([&] { stream = reply_stream_new("made elsewhere"); }).join();
  reply_stream_end(stream.get(), ReplyEnd::Whole);
  EXPECT_EQ(read_once(stream.get()).bytes(), "made elsewhere");
  EXPECT_EQ(read_once(stream.get()).count, 0);
}

TEST(ReplyStream, ACutReplyEndsInAnErrorNeverInAnEndThatLooksWhole) {
  auto stream = reply_stream_new("first part");
  Read first = read_once(stream.get());
  Read waiting;
  start_read(stream.get(), waiting);
  run_ready();
  reply_stream_end(stream.get(), ReplyEnd::Cut);
  while (!waiting.done) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(first.bytes(), "first part");
  EXPECT_EQ(waiting.count, -1);
  ASSERT_TRUE(waiting.error);
  EXPECT_TRUE(g_error_matches(waiting.error.get(), G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT));
  // Asked again, it says the same.
  Read again = read_once(stream.get());
  EXPECT_EQ(again.count, -1);

  // Cut with bytes still unread: those are read first, then the error.
  auto unread = reply_stream_new("all of it");
  reply_stream_end(unread.get(), ReplyEnd::Cut);
  EXPECT_EQ(read_once(unread.get()).bytes(), "all of it");
  EXPECT_EQ(read_once(unread.get()).count, -1);
}

TEST(ReplyStream, AReaderThatGoesAwayMidReplyLeavesNothingWaitingOrHeld) {
  // Both ways a reader goes: its read cancelled (the page left, its process
  // ended) and then the stream dropped, or the stream closed.
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "cancelled");
    auto stream = reply_stream_new("first part");
    gpointer alive = stream.get();
    g_object_add_weak_pointer(G_OBJECT(stream.get()), &alive);
    // The feeder's own reference, as the core's thread holds it while it makes the rest.
    GObjectPtr<GInputStream> feeder = ref_object(stream.get());
    read_once(stream.get());
    if (closed) {
      EXPECT_TRUE(g_input_stream_close(stream.get(), nullptr, nullptr));
    } else {
      GObjectPtr<GCancellable> cancellable(g_cancellable_new());
      Read waiting;
      start_read(stream.get(), waiting, cancellable.get());
      run_ready();
      EXPECT_FALSE(waiting.done);
      g_cancellable_cancel(cancellable.get());
      while (!waiting.done) g_main_context_iteration(nullptr, TRUE);
      ASSERT_TRUE(waiting.error);
      EXPECT_TRUE(g_error_matches(waiting.error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED));
    }
    stream.reset();
    run_ready();
    // The rest comes after the reader has gone: let go, never waited on.
    reply_stream_add(feeder.get(), std::string(1 << 20, 'r'));
    reply_stream_end(feeder.get(), ReplyEnd::Whole);
    feeder.reset();
    run_ready();
    EXPECT_EQ(alive, nullptr) << "the stream outlived its reader and its feeder";
  }
}
