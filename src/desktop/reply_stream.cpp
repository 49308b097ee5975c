#include "desktop/reply_stream.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace {

struct Body {
  enum class State { Open, Whole, Cut };
  std::deque<std::string> chunks;
  std::size_t offset = 0;  // how much of the first chunk has been read
  State state = State::Open;
  // The sources of reads waiting for more, one reference each: told when
  // more comes or the body ends.
  std::vector<GSource*> waiting;

  bool readable() const { return !chunks.empty() || state != State::Open; }
  void wake_readers() {
    for (GSource* source : waiting) {
      g_source_set_ready_time(source, 0);
      g_source_unref(source);
    }
    waiting.clear();
  }
};

struct VelloraReplyStream {
  GInputStream parent;
  Body* body;
};

struct VelloraReplyStreamClass {
  GInputStreamClass parent_class;
};

void vellora_reply_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(VelloraReplyStream, vellora_reply_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, vellora_reply_stream_pollable_init))

Body& body_of(gpointer stream) { return *reinterpret_cast<VelloraReplyStream*>(stream)->body; }

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  Body& body = body_of(stream);
  auto* out = static_cast<char*>(buffer);
  gsize n = 0;
  while (n < count && !body.chunks.empty()) {
    const std::string& chunk = body.chunks.front();
    gsize take = std::min(count - n, chunk.size() - body.offset);
    std::memcpy(out + n, chunk.data() + body.offset, take);
    n += take;
    body.offset += take;
    if (body.offset == chunk.size()) {
      // Read once: given back at once, so the reply is not held twice.
      body.chunks.pop_front();
      body.offset = 0;
    }
  }
  if (n > 0 || count == 0) return static_cast<gssize>(n);
  switch (body.state) {
    case Body::State::Whole: return 0;
    case Body::State::Cut:
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "the reply was cut short");
      return -1;
    case Body::State::Open: break;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "more of the reply is still being made");
  return -1;
}

gboolean is_readable(GPollableInputStream* stream) { return body_of(stream).readable(); }

// Ready once set to be, by the body; what it wakes is the read waiting on it.
gboolean wake_dispatch(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  return G_SOURCE_CONTINUE;
}
GSourceFuncs kWakeFuncs = {nullptr, nullptr, wake_dispatch, nullptr, nullptr, nullptr};

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  Body& body = body_of(stream);
  GSource* wake = g_source_new(&kWakeFuncs, sizeof(GSource));
  if (body.readable()) g_source_set_ready_time(wake, 0);
  else body.waiting.push_back(g_source_ref(wake));
  // A child of the stream's source, which it wakes; it has no callback of its own.
  GSource* source = g_pollable_source_new_full(stream, nullptr, cancellable);
  g_source_add_child_source(source, wake);
  g_source_unref(wake);
  return source;
}

void vellora_reply_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = is_readable;
  iface->create_source = create_source;
  iface->read_nonblocking = read_nonblocking;
}

// WebKit reads asynchronously, which goes by the pollable road above; a
// blocking read takes what is in and never waits (the body is fed on the
// thread that would be waiting).
gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer, count, error);
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  Body& body = body_of(stream);
  body.chunks.clear();
  body.offset = 0;
  return TRUE;
}

void finalize(GObject* object) {
  Body* body = reinterpret_cast<VelloraReplyStream*>(object)->body;
  body->wake_readers();
  delete body;
  G_OBJECT_CLASS(vellora_reply_stream_parent_class)->finalize(object);
}

void vellora_reply_stream_class_init(VelloraReplyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_fn;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_fn;
}

void vellora_reply_stream_init(VelloraReplyStream* self) { self->body = new Body(); }

// Bytes for a reader that is still there: one that closed the stream has
// gone, and what it would have read is let go.
Body* open_body(GInputStream* stream) {
  g_return_val_if_fail(G_TYPE_CHECK_INSTANCE_TYPE(stream, vellora_reply_stream_get_type()), nullptr);
  if (g_input_stream_is_closed(stream)) return nullptr;
  Body& body = body_of(stream);
  return body.state == Body::State::Open ? &body : nullptr;
}

}  // namespace

namespace vellora::gtk {

GObjectPtr<GInputStream> reply_stream_new(std::string first) {
  GObjectPtr<GInputStream> stream(G_INPUT_STREAM(g_object_new(vellora_reply_stream_get_type(), nullptr)));
  reply_stream_add(stream.get(), std::move(first));
  return stream;
}

void reply_stream_add(GInputStream* stream, std::string bytes) {
  Body* body = open_body(stream);
  if (!body || bytes.empty()) return;
  body->chunks.push_back(std::move(bytes));
  body->wake_readers();
}

void reply_stream_end(GInputStream* stream, ReplyEnd end) {
  Body* body = open_body(stream);
  if (!body) return;
  body->state = end == ReplyEnd::Whole ? Body::State::Whole : Body::State::Cut;
  body->wake_readers();
}

}  // namespace vellora::gtk
